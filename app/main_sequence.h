// The program's main sequence and its one way out, shut_down.
#pragma once

#include <string>

namespace tamsk {

inline constexpr char kProgramVersion[] = "1.0";
inline constexpr char kAddressIndexFile[] = "temp0000.fdx";
inline constexpr char kGroupIndexFile[] = "temp0001.fdx";

// The paths under which the three tables and the two compound index files
// were found (locate_database), as the main sequence and the repair fill
// them; empty until then.
struct RunPaths {
  std::string address_path;
  std::string config_path;
  std::string group_path;
  std::string address_cdx_path;
  std::string group_cdx_path;
};
RunPaths& run_paths();

// Banner, location of the three tables, scan and repair of each indexed
// table; ends through shut_down.
void main_sequence();

// Writes "Shutting Down!", closes all tables, erases both temporary index
// files (failures ignored) and exits with `code`.
[[noreturn]] void shut_down(int code);

}  // namespace tamsk
