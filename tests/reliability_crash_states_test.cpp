// Power loss during a repair: every state a crash can leave of a repair
// answered yes twice, each mended by one more run (crash_sweep.h). The sample
// directory with every crash point, and a larger directory in DATA/ whose
// renumbered rows include number fields that straddle a disk page, sampled.
// tests/long/ sweeps a larger table wider.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/crash_sweep.h"
#include "tests/support/dbf_writer.h"

namespace tamsk::testing {
namespace {

class CrashStatesOfARepair : public CrashSweep {};

TEST_F(CrashStatesOfARepair, TheSampleDirectory) {
  const std::string sample = std::string(TAMSK_SOURCE_DIR) + "/sample/velmor/";
  for (const char* name : {"address.dbf", "group.dbf", "config.dbf", "address.cdx", "group.cdx"}) {
    write_file(name, read_file(sample + name));
  }
  sweep({"address.dbf", "group.dbf", "config.dbf"}, 1000, 6);
}

// 5,000 address rows and 600 group rows in DATA/, the counters low. The
// address numbers have five digits, up to 99999, so that the fresh ones have
// six; every 50th row and every row whose number field straddles a disk
// page shares the number of a row before it. A torn write of such a field
// could read as a six-digit number above every fresh one.
TEST_F(CrashStatesOfARepair, FiveThousandRowsInData) {
  std::vector<DbfRow> address;
  std::vector<long long> numbers;
  for (int i = 0; i < 5000; ++i) {
    long long number = i == 0 ? 99999 : 10000 + (i * 7919LL) % 89000;
    const std::size_t field = field_at(kAddressHeaderLength, kAddressRecordLength, i + 1, kAddressNumberOffset);
    const bool straddles = field / 4096 != (field + 7) / 4096;
    if (straddles) number = numbers[i - 1];
    if (i % 50 == 49) number = numbers[i - 7];
    numbers.push_back(number);
    address.push_back(address_row("Name " + std::to_string(i), number, i % 89 == 0));
  }
  std::mt19937 random(5000);
  std::vector<DbfRow> group;
  for (int i = 0; i < 600; ++i) {
    group.push_back(group_row("Group " + std::to_string(i), std::uniform_int_distribution<int>(1, 400)(random)));
  }
  make_directory("DATA");
  write_dbf("DATA/address.dbf", address_layout(), address);
  write_dbf("DATA/group.dbf", group_layout(), group);
  write_dbf("DATA/config.dbf", config_layout(), {config_row(1, 1)});
  write_file("DATA/address.cdx", std::string("stale compound index"));
  write_file("DATA/group.cdx", std::string("stale compound index"));
  sweep({"DATA/address.dbf", "DATA/group.dbf", "DATA/config.dbf"}, 80, 1);
}

}  // namespace
}  // namespace tamsk::testing
