// The program's main sequence and its one way out, shut_down.
#pragma once

namespace tamsk {

inline constexpr char kProgramVersion[] = "1.0";
inline constexpr char kAddressIndexFile[] = "temp0000.fdx";
inline constexpr char kGroupIndexFile[] = "temp0001.fdx";

// Banner, location of the three tables, scan and repair of each indexed
// table; ends through shut_down.
void main_sequence();

// Writes "Shutting Down!", closes all tables, erases both temporary index
// files (failures ignored) and exits with `code`.
[[noreturn]] void shut_down(int code);

}  // namespace tamsk
