// Opening a dBASE III table against its declaration (the header's bytes
// judged by table_header.h) and closing it with the header written back.
// Positioning and field access are in record_access.cpp.
#include "table/table.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "console/close_list.h"
#include "console/process_state.h"
#include "console/run_time_error.h"
#include "platform/platform.h"
#include "table/table_header.h"
#include "table/table_object.h"

namespace tamsk {
namespace {

// A table file taken by check_table_available, kept for the open_table of
// the same path.
struct KeptTableFile {
  std::string path;
  FileHandle file = kNoFile;
};

struct TableLayerState {
  TableDef* current = nullptr;
  std::vector<TableDef*> open;  // every declaration with an open table
  TableAccess access = TableAccess::kReadWrite;
  std::vector<KeptTableFile> kept;
  // The close list's entry that closes the kept files at the exit: made
  // with the first and kept to the exit, so that the tables' entries, and
  // the order in which the exit closes them, are as they would be without.
  int kept_entry = -1;
};

TableLayerState& state() {
  static TableLayerState layer;
  return layer;
}

void destroy(Table* table) {
  table->~Table();
  memory_pool().release(table);
}

// Undoes a half-made open: the declaration refers to no table again and the
// previous current table comes back.
class OpenGuard {
 public:
  OpenGuard(TableDef& def, Table* table) : def_(def), table_(table), previous_(state().current) {}
  ~OpenGuard() {
    if (table_ == nullptr) return;
    if (table_->memo_file != kNoFile) platform().files->close(table_->memo_file);
    def_.table = nullptr;
    state().current = previous_;
    destroy(table_);
  }
  OpenGuard(const OpenGuard&) = delete;
  OpenGuard& operator=(const OpenGuard&) = delete;
  void keep() { table_ = nullptr; }

 private:
  TableDef& def_;
  Table* table_;
  TableDef* previous_;
};

void close_listed_table(void* object) { close_table(*static_cast<TableDef*>(object)); }

// The memo file's name: the table's name up to its first "." and ".dbt".
std::string memo_name(const std::string& table_name) {
  return table_name.substr(0, table_name.find('.')) + ".dbt";
}

// Opens a table's file as the layer's access says.
int open_table_for_access(const std::string& name, FileHandle* file) {
  Files& files = *platform().files;
  return state().access == TableAccess::kReadOnly ? files.open_for_reading(name, file)
                                                  : files.open_exclusive(name, file);
}

void close_kept_table_files(void*) {
  TableLayerState& layer = state();
  for (const KeptTableFile& kept : layer.kept) platform().files->close(kept.file);
  layer.kept.clear();
  remove_from_close_list(layer.kept_entry);
  layer.kept_entry = -1;
}

// The file of `path` that check_table_available took, taken out of the
// kept ones: kNoFile when there is none.
FileHandle take_kept_file(const std::string& path) {
  TableLayerState& layer = state();
  const auto found = std::find_if(layer.kept.begin(), layer.kept.end(),
                                  [&](const KeptTableFile& kept) { return kept.path == path; });
  if (found == layer.kept.end()) return kNoFile;
  const FileHandle file = found->file;
  layer.kept.erase(found);
  return file;
}

// Opens the table file *name for exclusive use, or *name with ".dbf" added
// when that is not found (2 when neither is); true with *name the name
// opened. A file that check_table_available took serves while nothing has
// opened or changed it since (Files::check_unchanged), and is opened again
// otherwise. False with nothing raised when the file is in use by another
// program or may not be written: the table stays closed. Too many open
// files (4) is its own report, as everywhere; any other failure is 302.
bool open_table_file(std::string* name, FileHandle* file) {
  Files& files = *platform().files;
  const FileHandle kept = take_kept_file(*name);
  if (kept != kNoFile) {
    if (files.check_unchanged(kept, *name) == dos::kOk) {
      *file = kept;
      return true;
    }
    files.close(kept);
  }
  int code = open_table_for_access(*name, file);
  if (code == dos::kFileNotFound) {
    *name += ".dbf";
    code = open_table_for_access(*name, file);
    if (code == dos::kFileNotFound) {
      run_time_error(dos::kFileNotFound);
      return false;
    }
  }
  if (code == dos::kAccessDenied || code == dos::kSharingViolation) return false;
  if (code != dos::kOk) {
    run_time_error(code == dos::kTooManyOpenFiles ? code : err::kTableOpenFailed);
    return false;
  }
  return true;
}

// The bytes read at once from the start of a table: the header and the
// descriptors of every Velmor table (config.dbf's header is the longest,
// 1,473 bytes) in one read.
constexpr std::size_t kHeaderRead = 4096;

// Reads the header of the open table file and the descriptors up to its
// header length, and judges the header (decode_table_header); a file that
// ends inside the header length is 257. One read where the header length
// is within kHeaderRead. False when the run ends.
bool read_table_header(FileHandle file, TableHeader* header, std::vector<std::uint8_t>* descriptors) {
  Files& files = *platform().files;
  std::vector<std::uint8_t> head(kHeaderRead);
  std::size_t got = 0;
  if (!checked_call(files.read_at(file, 0, head.data(), head.size(), &got))) return false;
  if (const int number = decode_table_header(head.data(), std::min<std::size_t>(got, dbf::kHeaderSize), header)) {
    run_time_error(number);
    return false;
  }
  const std::size_t length = header->header_length;
  if (got >= length) {
    descriptors->assign(head.begin() + dbf::kHeaderSize, head.begin() + static_cast<long>(length));
    return true;
  }
  descriptors->resize(length - dbf::kHeaderSize);
  std::size_t more = 0;
  const std::size_t held = got - dbf::kHeaderSize;
  std::copy(head.begin() + dbf::kHeaderSize, head.begin() + static_cast<long>(got), descriptors->begin());
  if (got == head.size() &&
      !checked_call(files.read_at(file, got, descriptors->data() + held, descriptors->size() - held, &more))) {
    return false;
  }
  if (held + more < descriptors->size()) {
    run_time_error(err::kBadTableHeader);
    return false;
  }
  return true;
}

bool dated_today(const Table& table, const Date& today) {
  return table.header[dbf::kDateOffset] == static_cast<std::uint8_t>(today.year - 1900) &&
         table.header[dbf::kDateOffset + 1] == static_cast<std::uint8_t>(today.month) &&
         table.header[dbf::kDateOffset + 2] == static_cast<std::uint8_t>(today.day);
}

// Writes bytes 0 to 11 back, dated today when the table has changed since
// they were last written; a read-only table gets nothing, and a failure
// goes unreported.
void write_header(Table& table, Files& files) {
  if (table.table_changed) {
    const Date today = files.today();
    table.header[dbf::kDateOffset] = static_cast<std::uint8_t>(today.year - 1900);
    table.header[dbf::kDateOffset + 1] = static_cast<std::uint8_t>(today.month);
    table.header[dbf::kDateOffset + 2] = static_cast<std::uint8_t>(today.day);
    table.table_changed = false;
  }
  std::size_t header_written = 0;
  if (state().access == TableAccess::kReadWrite) {
    files.write_at(table.file, 0, table.header, sizeof table.header, &header_written);
  }
}

}  // namespace

Table* open_table_of(TableDef& def) {
  if (def.table == nullptr) run_time_error(err::kTableNotOpen);
  return def.table;
}

void set_table_file(TableDef& def, std::string_view name) {
  def.file_name.assign(name.substr(0, TableDef::kFileNameLength));
}

void open_table(TableDef& def) {
  check_not_listed(&def);
  if (def.table != nullptr) {
    run_time_error(err::kAlreadyOpen);
    return;
  }
  std::string name = def.file_name;
  FileHandle file = kNoFile;
  if (!open_table_file(&name, &file)) return;
  // Closed again unless the open goes through.
  ScopedFile file_guard(file);
  TableHeader header;
  std::vector<std::uint8_t> descriptors;
  if (!read_table_header(file, &header, &descriptors)) return;

  void* room = memory_pool().allocate(kTablePoolRoom);
  Table* table = new (room)
      Table(def, file, RecordLayout{file, header.header_length, header.record_length, header.record_count});
  OpenGuard open_guard(def, table);
  table->opened_name = name;
  std::copy(std::begin(header.rewritten), std::end(header.rewritten), table->header);
  table->record_count = header.record_count;
  table->position = 1;  // record 1, or the end position of an empty table

  def.table = table;
  state().current = &def;
  if (const int number = bind_fields(def, descriptors.data(), descriptors.size(), header.record_length)) {
    run_time_error(number);
    return;
  }
  if (header.with_memo && !checked_call(open_table_for_access(memo_name(name), &table->memo_file))) {
    return;
  }

  table->close_entry = add_to_close_list(close_listed_table, &def);
  if (table->close_entry < 0) return;
  state().open.push_back(&def);
  open_guard.keep();
  file_guard.release();
}

void set_table_access(TableAccess access) { state().access = access; }

void check_table_available(std::string_view path) {
  TableLayerState& layer = state();
  const std::string name(path);
  if (std::any_of(layer.kept.begin(), layer.kept.end(), [&](const KeptTableFile& kept) { return kept.path == name; })) {
    return;
  }
  FileHandle file = kNoFile;
  const int code = open_table_for_access(name, &file);
  if (code == dos::kAccessDenied || code == dos::kSharingViolation) run_time_error(err::kTableNotOpen);
  if (code != dos::kOk) return;
  if (layer.kept_entry < 0) layer.kept_entry = add_to_close_list(close_kept_table_files, &layer.kept);
  if (layer.kept_entry < 0) {
    platform().files->close(file);
    return;
  }
  layer.kept.push_back(KeptTableFile{name, file});
}

void close_table(TableDef& def) {
  Table* table = open_table_of(def);
  if (table == nullptr) return;
  Files& files = *platform().files;

  const int unchanged = files.check_unchanged(table->file, table->opened_name);
  if (unchanged != dos::kOk) {
    // Changed by another program, or not known to be unchanged. Rows whose
    // pieces were begun are made whole; a pending change is reported, the
    // report's exit closes the table again and the change is dropped then.
    // The indexes are the program's own files.
    table->store.finish_waiting_rows();
    if (table->record_modified || table->store.has_changed_groups()) checked_call(unchanged);
    table->record_modified = false;
    index_close_all(*table);
  } else {
    flush(*table);
    table->store.finish_waiting_rows();
    index_close_all(*table);
    table->store.write_back_groups();

    // Bytes 0 to 11 go back at every close but a read-only one's; a failure
    // here goes unreported. A header that sync_table dated and synced needs
    // nothing more on the same day.
    if (table->header_dated && !table->table_changed && !dated_today(*table, files.today())) {
      table->table_changed = true;
    }
    const bool changed = table->table_changed;
    write_header(*table, files);
    if (changed) checked_call(files.sync(table->file));
  }

  remove_from_close_list(table->close_entry);
  files.close(table->file);
  if (table->memo_file != kNoFile) files.close(table->memo_file);
  def.table = nullptr;
  TableLayerState& layer = state();
  if (layer.current == &def) layer.current = nullptr;
  layer.open.erase(std::remove(layer.open.begin(), layer.open.end(), &def), layer.open.end());
  destroy(table);
}

void sync_table(TableDef& def) {
  Table* table = open_table_of(def);
  if (table == nullptr) return;
  Files& files = *platform().files;
  flush(*table);
  table->store.finish_waiting_rows();
  if (table->table_changed) {
    write_header(*table, files);
    table->header_dated = true;
  }
  checked_call(files.sync(table->file));
}

void set_torn_write_bound(FieldDef& field, std::int32_t bound) {
  Table* table = open_table_of(*field.table);
  if (table == nullptr) return;
  table->store.guard_number_field(static_cast<std::uint32_t>(field.offset), field.width, bound);
}

void check_write_limits(TableDef& def, std::uint32_t keys_put_last) {
  Table* table = open_table_of(def);
  if (table == nullptr) return;
  const std::uint64_t reach = std::max<std::uint64_t>(table->store.end_of_records(), dbf::kRewrittenHeaderBytes);
  if (!checked_call(platform().files->check_write_limit(table->file, reach))) return;
  for (int i = 0; i < table->index_count; ++i) table->indexes[i]->check_write_limit(keys_put_last);
}

void check_table_unchanged(TableDef& def) {
  Table* table = open_table_of(def);
  if (table == nullptr) return;
  checked_call(platform().files->check_unchanged(table->file, table->opened_name));
}

TableDef* current_table() { return state().current; }
void set_current_table(TableDef* def) { state().current = def; }

void reset_table_layer() {
  TableLayerState& layer = state();
  for (TableDef* def : layer.open) {
    Table* table = def->table;
    if (table == nullptr) continue;
    if (platform().files != nullptr) {
      platform().files->close(table->file);
      if (table->memo_file != kNoFile) platform().files->close(table->memo_file);
    }
    def->table = nullptr;
    if (process_state().pool != nullptr) destroy(table);
  }
  layer.open.clear();
  layer.current = nullptr;
  layer.access = TableAccess::kReadWrite;
  if (platform().files != nullptr) {
    for (const KeptTableFile& kept : layer.kept) platform().files->close(kept.file);
  }
  layer.kept.clear();
  layer.kept_entry = -1;
}

}  // namespace tamsk
