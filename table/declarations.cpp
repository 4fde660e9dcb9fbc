// The static declarations of config.dbf, address.dbf and group.dbf and of the
// two indexes on `number`, with the routines that find and reset them.
#include "table/declarations.h"

#include <array>
#include <cstring>

namespace tamsk {
namespace {

// In the lists below, N fields up to 4 wide are kInt16 and wider ones kInt32: four digits reach
// 9999, while five reach 99999, past the 32767 that 16 bits hold.
constexpr ValueKind kText = ValueKind::kText;
constexpr ValueKind kInt16 = ValueKind::kInt16;
constexpr ValueKind kInt32 = ValueKind::kInt32;

// The field belongs to no table yet; link fills in that pointer once the field lies at its final
// address.
FieldDef declared(const char* name, char type, int width, ValueKind kind) {
  return FieldDef{name, type, width, 0, kind, nullptr, 0, {}, 0};
}

// The members point at one another: tables at fields, fields at tables, indexes at both. A copy
// would still point into the original, so the one object built in declarations() is used in place.
struct Declarations {
  // The array size must match the list. With a larger one the surplus elements would have null
  // names, and find_declared_field would pass those to strcmp.
  std::array<FieldDef, 45> config_fields{{
      declared("max_baud", 'N', 6, kInt32),   declared("port", 'N', 1, kInt16),
      declared("special", 'N', 1, kInt16),    declared("irq", 'N', 2, kInt16),
      declared("base", 'N', 6, kInt32),       declared("init1", 'C', 40, kText),
      declared("init2", 'C', 40, kText),      declared("prefix", 'C', 40, kText),
      declared("suffix", 'C', 40, kText),     declared("number", 'C', 40, kText),
      declared("name", 'C', 24, kText),       declared("title", 'C', 30, kText),
      declared("addr1", 'C', 30, kText),      declared("addr2", 'C', 30, kText),
      declared("city", 'C', 30, kText),       declared("state", 'C', 2, kText),
      declared("zip", 'C', 12, kText),        declared("areacode", 'C', 4, kText),
      declared("country", 'C', 20, kText),    declared("get_forums", 'N', 1, kInt16),
      declared("get_phone", 'N', 1, kInt16),  declared("sys_info", 'N', 1, kInt16),
      declared("purge_days", 'N', 4, kInt16), declared("age", 'N', 4, kInt16),
      declared("scan_hdr", 'N', 1, kInt16),   declared("read_wait", 'N', 1, kInt16),
      declared("scan_lib", 'N', 1, kInt16),   declared("scan_wait", 'N', 3, kInt16),
      declared("outbox", 'N', 1, kInt16),     declared("lintnum", 'N', 8, kInt32),
      declared("lsession", 'N', 8, kInt32),   declared("laddr", 'N', 8, kInt32),
      declared("lgroup", 'N', 8, kInt32),     declared("fsys_msg", 'N', 1, kInt16),
      declared("file_len", 'N', 2, kInt16),   declared("file_ext", 'N', 2, kInt16),
      declared("icon_set", 'N', 1, kInt16),   declared("sort", 'N', 2, kInt16),
      declared("split", 'N', 1, kInt16),      declared("detect", 'N', 1, kInt16),
      declared("dummy1", 'N', 5, kInt32),     declared("dummy2", 'N', 5, kInt32),
      declared("pack", 'N', 3, kInt16),       declared("dummy4", 'N', 7, kInt32),
      declared("version", 'N', 3, kInt16),
  }};
  std::array<FieldDef, 5> address_fields{{
      declared("key", 'C', 20, kText),
      declared("user_id", 'C', 60, kText),
      declared("user_name", 'C', 40, kText),
      declared("notes", 'C', 60, kText),
      declared("number", 'N', 8, kInt32),
  }};
  std::array<FieldDef, 2> group_fields{{
      declared("name", 'C', 20, kText),
      declared("number", 'N', 8, kInt32),
  }};

  TableDef config{"config.dbf", "config.dbf", {}, nullptr};
  TableDef address{"address.dbf", "address.dbf", {}, nullptr};
  TableDef group{"group.dbf", "group.dbf", {}, nullptr};

  IndexDef address_index{"alink.fdx", "alink.fdx", &address, nullptr};
  IndexDef group_index{"glink.fdx", "glink.fdx", &group, nullptr};

  // Linking comes before the key lookups, because find_declared_field walks table.fields, which is
  // empty until link has filled it; the key fields would otherwise be null.
  Declarations() {
    link(config, config_fields.data(), config_fields.size());
    link(address, address_fields.data(), address_fields.size());
    link(group, group_fields.data(), group_fields.size());
    address_index.key_field = find_declared_field(address, "number");
    group_index.key_field = find_declared_field(group, "number");
  }

  // Appends in array order, so table.fields keeps the order of the lists above. A second call for
  // the same table would enter each field twice.
  static void link(TableDef& table, FieldDef* fields, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      fields[i].table = &table;
      table.fields.push_back(&fields[i]);
    }
  }
};

// Built on the first call, so it is ready even for callers that run during static initialization.
// The constructor must not call this function or the accessors below, since that would re-enter an
// initialization still in progress; it works on its own members instead.
Declarations& declarations() {
  static Declarations all;
  return all;
}

// Returns the table to its declared file name and empties what its fields hold, while names,
// widths, kinds and links stay. The table pointer is only cleared: nothing is closed or freed
// here.
void reset_table(TableDef& table) {
  table.file_name = table.declared_name;
  table.table = nullptr;
  for (FieldDef* field : table.fields) {
    field->offset = 0;
    field->text.clear();
    field->number = 0;
  }
}

void reset_index(IndexDef& index) {
  index.file_name = index.declared_name;
  // sizeof covers the whole buffer only while key_buffer is an array; with a pointer it would give
  // the pointer's size.
  std::memset(index.key_buffer, 0, sizeof index.key_buffer);
  index.index = nullptr;
}

}  // namespace

TableDef& config_table() { return declarations().config; }
TableDef& address_table() { return declarations().address; }
TableDef& group_table() { return declarations().group; }

// These accessors search by name at each call and dereference the result unchecked, so a field
// renamed in the lists above must be renamed here too. The table matters as well: "number" is a
// 40-character text in config but an 8-digit kInt32 in address and group.
FieldDef& config_laddr() { return *find_declared_field(config_table(), "laddr"); }
FieldDef& config_lgroup() { return *find_declared_field(config_table(), "lgroup"); }
FieldDef& address_number() { return *find_declared_field(address_table(), "number"); }
FieldDef& address_user_name() { return *find_declared_field(address_table(), "user_name"); }
FieldDef& group_number() { return *find_declared_field(group_table(), "number"); }
FieldDef& group_name() { return *find_declared_field(group_table(), "name"); }

IndexDef& address_index() { return declarations().address_index; }
IndexDef& group_index() { return declarations().group_index; }

// The match is exact, case included: "laddr" is found in config, "LADDR" gives nullptr.
FieldDef* find_declared_field(TableDef& table, const char* name) {
  for (FieldDef* field : table.fields) {
    if (std::strcmp(field->name, name) == 0) return field;
  }
  return nullptr;
}

// Works on the existing object, so references and pointers obtained from the accessors earlier
// remain valid. The key_field and table links of the indexes are kept.
void reset_declarations() {
  Declarations& all = declarations();
  reset_table(all.config);
  reset_table(all.address);
  reset_table(all.group);
  reset_index(all.address_index);
  reset_index(all.group_index);
}

}  // namespace tamsk
