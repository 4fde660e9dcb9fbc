// The damages of an address table's header and field descriptors that the
// tests apply, each with the number that opening the table ends with: one
// table for the table layer's open (table_open_test) and for the whole
// program (reliability_bad_input_test).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsk::testing {

// The number of a damage after which the table opens.
inline constexpr int kOpens = -1;

struct HeaderDamage {
  const char* title;
  // Changes the bytes of a sound address table of the layout with its
  // undeclared field (address_layout_with_extra).
  void (*damage)(std::vector<std::uint8_t>& table);
  int number;  // the report's number, or kOpens
};

const std::vector<HeaderDamage>& address_header_damages();

// Applies `damage` to the table file at `path`; false when that changed no
// byte (the fixture is not what the damage expects).
bool damage_table_file(const std::string& path, const HeaderDamage& damage);

}  // namespace tamsk::testing
