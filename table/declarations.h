// The static declarations of Velmor's three tables and of the two indexes on
// `number`: table and field layouts as the program expects them, and the
// current value of every declared field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsk {

class Table;
class KeyIndex;
struct TableDef;

enum class ValueKind { kText, kInt16, kInt32 };

struct FieldDef {
  const char* name;  // lower case, as declared
  char type;         // 'C' or 'N'; not compared with the file's descriptor
  int width;         // characters in the record
  int decimals;      // 0 for every field of the three tables
  ValueKind kind;
  TableDef* table = nullptr;  // the declaration this field belongs to

  // Where the field starts in a record (deletion flag at 0); bound at open
  // from the file's own header.
  int offset = 0;
  // The field's current value, one for the whole program: `text` for kText
  // (at most `width` characters), `number` for kInt16 and kInt32.
  std::string text;
  std::int32_t number = 0;
};

struct TableDef {
  static constexpr std::size_t kFileNameLength = 80;

  const char* declared_name;
  std::string file_name;          // the declared name until set_table_file
  std::vector<FieldDef*> fields;  // in declaration order
  Table* table = nullptr;         // the open table, or none
};

struct IndexDef {
  static constexpr std::size_t kFileNameLength = 87;

  const char* declared_name;
  std::string file_name;  // the declared name until set_index_file
  TableDef* table;        // the indexed table
  FieldDef* key_field;    // `number`
  ValueKind key_kind = ValueKind::kInt32;
  int key_length = 4;
  std::uint8_t key_buffer[4] = {};  // the key of the current record, when read
  KeyIndex* index = nullptr;        // the open index, or none
};

// The declarations. They live for the whole run.
TableDef& config_table();
TableDef& address_table();
TableDef& group_table();

FieldDef& config_laddr();
FieldDef& config_lgroup();
FieldDef& address_number();
FieldDef& address_user_name();
FieldDef& group_number();
FieldDef& group_name();

IndexDef& address_index();
IndexDef& group_index();

// The field of `table` declared under `name`, or nullptr.
FieldDef* find_declared_field(TableDef& table, const char* name);

// Puts every declaration back as declared: file names, no open table or
// index, offsets 0, values empty. Part of reset_process
// (app/process_reset.h).
void reset_declarations();

}  // namespace tamsk
