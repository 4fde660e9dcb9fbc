#include "app/main_sequence.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/locate.h"
#include "app/repair.h"
#include "app/scan.h"
#include "console/close_list.h"
#include "console/console.h"
#include "console/run_time_error.h"
#include "console/stack_guard.h"
#include "console/start_up.h"
#include "console/yes_no.h"
#include "index/index_build.h"
#include "index/key_index.h"
#include "platform/platform.h"
#include "table/table.h"

namespace tamsk {

namespace {

// The reply (3 bytes) and the texts the banner builds (the 54-character rule).
constexpr int kMainSequenceFrame = 64;
// Four references: the table, its path, the index and its file name.
constexpr int kOpenIndexedFrame = 16;

// Two references: the name and the path.
constexpr int kLocateTableFrame = 16;

// Finds table `name` into `path`; one that cannot be found is reported, and
// the run ends with exit code 1. The tables are looked for before any
// temporary index is placed: the names in the current directory.
void locate_table(const char* name, std::string& path) {
  StackFrame frame(kLocateTableFrame);
  if (locate_database(name, path)) return;
  report_missing_database(name);
  shut_down(1, TemporaryIndexes{});
}

// Opens a located table, builds its temporary key index and makes that index
// the table's order, standing on the first row in key order.
void open_indexed(TableDef& table, const std::string& path, IndexDef& index,
                  const char* index_file) {
  StackFrame frame(kOpenIndexedFrame);
  set_table_file(table, path);
  open_table(table);
  set_index_file(index, index_file);
  build_index(table, index, 0);
  open_index(table, index);
  go_top(table);
}

// Every file the run reads, writes or erases, wherever it may be found (the
// three tables, their memo and compound index files, in the current
// directory or DATA\, and the temporary indexes): console text never goes
// into one of them, whatever standard output was given.
std::vector<std::string> run_files() {
  std::vector<std::string> files = {kAddressIndexFile, kGroupIndexFile};
  for (const char* directory : {"", "DATA\\"}) {
    for (const char* table : {"address", "config", "group"}) {
      for (const char* extension : {".dbf", ".dbt", ".cdx"}) {
        files.push_back(std::string(directory) + table + extension);
      }
    }
  }
  return files;
}

// The reply counts as yes when it is "Y", "y" or "Yy".
bool is_yes(const char* answer) { return contains_text("Yy", answer); }

// Whether the run asks and repairs, or only checks.
enum class RunKind { kRepair, kCheck };

// A check makes its temporary indexes where it may write: the current
// directory when a file can be made there, else a private directory.
void place_check_indexes(TemporaryIndexes& indexes) {
  Files& files = *platform().files;
  FileHandle probe = kNoFile;
  if (files.create_nameless(&probe) == dos::kOk) {
    files.close(probe);
    return;
  }
  std::string directory;
  if (!checked_call(files.make_private_directory(&directory))) return;
  indexes.address_path = directory + "\\" + kAddressIndexFile;
  indexes.group_path = directory + "\\" + kGroupIndexFile;
}

void run_sequence(RunKind kind) {
  StackFrame frame(kMainSequenceFrame);
  prepare_console(run_files());
  write_message(std::string("TAMSK ") + kProgramVersion + " - Velmor 1.x Address Book Fixer Utility");
  write_message(std::string(54, '-'));

  // All three are looked for before any is opened, in this order, so only
  // the first missing one is reported.
  std::string address_path;
  std::string config_path;
  std::string group_path;
  locate_table("address.dbf", address_path);
  locate_table("config.dbf", config_path);
  locate_table("group.dbf", group_path);

  const bool checking = kind == RunKind::kCheck;
  if (checking) set_table_access(TableAccess::kReadOnly);
  // A running Velmor holds its tables: found before anything is asked or
  // changed. The address table is refused the same way when it is opened.
  check_table_available(config_path);
  check_table_available(group_path);
  TemporaryIndexes indexes;
  if (checking) place_check_indexes(indexes);

  // The reply is shared by both questions: an Esc at the second repeats the
  // first reply.
  char answer[3] = {};

  open_indexed(address_table(), address_path, address_index(), indexes.address_path.c_str());
  write_message("Scanning Address Book for duplicate entries:");
  const std::uint32_t address_duplicates = scan_address_duplicates();
  if (address_duplicates == 0) {
    write_message("\tAddress book okay!");
  } else if (!checking) {
    write_message("");  // the empty line above the question
    read_answer(answer, sizeof answer, "Errors exist in the address book!  Fix it? (y/n): ");
    if (is_yes(answer)) renumber_addresses(address_duplicates, config_path);
  }

  open_indexed(group_table(), group_path, group_index(), indexes.group_path.c_str());
  write_message("Scanning Group Database for duplicate entries:");
  const std::uint32_t group_duplicates = scan_group_duplicates();
  const int check_code = address_duplicates + group_duplicates > 0 ? kDuplicatesFoundExitCode : 0;
  if (group_duplicates == 0) {
    write_message("\tGroup Book Okay!");
    shut_down(checking ? check_code : 0, indexes);
  }
  if (checking) shut_down(check_code, indexes);
  read_answer(answer, sizeof answer, "Errors exist in group database!  Fix it? (y/n): ");
  if (is_yes(answer)) renumber_groups(group_duplicates, config_path);
  shut_down(0, indexes);
}

}  // namespace

void shut_down(int code, const TemporaryIndexes& indexes) {
  StackFrame frame(0);
  write_message("Shutting Down!");
  close_all();
  platform().files->erase(indexes.address_path);
  platform().files->erase(indexes.group_path);
  exit_process(code);
}

void main_sequence() { run_sequence(RunKind::kRepair); }

void check_sequence() { run_sequence(RunKind::kCheck); }

}  // namespace tamsk
