// The program's main sequence and its one way out, shut_down.
#pragma once

#include <string>

namespace tamsk {

inline constexpr char kProgramVersion[] = "1.0";
inline constexpr char kAddressIndexFile[] = "temp0000.fdx";
inline constexpr char kGroupIndexFile[] = "temp0001.fdx";

// The exit status of a check that found rows sharing a number.
inline constexpr int kDuplicatesFoundExitCode = 3;

// Banner, location of the three tables, scan and repair of each indexed
// table; ends through shut_down.
void main_sequence();

// The run of --check: the main sequence with every table opened for reading
// only (TableAccess::kReadOnly), so that nothing of them is written, and
// without the questions and the repairs. The temporary indexes are made in
// the current directory where it can be written, else in a private
// directory (Files::make_private_directory). Ends through shut_down with 0
// when both tables are okay and kDuplicatesFoundExitCode when either is not.
void check_sequence();

// Where the run makes its temporary indexes: their names in the current
// directory, or in the private directory of a check whose current directory
// cannot be written.
struct TemporaryIndexes {
  std::string address_path = kAddressIndexFile;
  std::string group_path = kGroupIndexFile;
};

// Writes "Shutting Down!", closes all tables, erases both temporary index
// files (failures ignored) and exits with `code`.
[[noreturn]] void shut_down(int code, const TemporaryIndexes& indexes);

}  // namespace tamsk
