/*
 * Sets up the tables of a Velmor directory and runs main_sequence on them as often as a test asks.
 * The constructor routes the program's keyboard and file calls to members of the fixture.
 * write_velmor lays down the input; run_once then clears the recorded output and calls before each
 * run but does not itself write the tables again.
 */
#include "tests/support/velmor_run.h"

#include "app/main_sequence.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {

VelmorRun::VelmorRun(std::size_t pool_capacity, HeldTables held)
    : ProcessTest(pool_capacity, held), pool_capacity_(pool_capacity) {
  platform().keyboard = &yes_;
  platform().files = &recorder_;
  files_.set_today({2024, 3, 9});
}

void VelmorRun::write_velmor(int more_groups) {
  auto row = [](const char* name, long long number, bool deleted = false) {
    return DbfRow{deleted, {std::string("k-") + name, std::string("id-") + name, name,
                            std::string("note of ") + name, "20240101", number_text(number, 8)}};
  };
  // In address.dbf the number 3 occurs three times, once in the deleted Delta, and 5 and 9 twice
  // each; -1 and 12 are single.
  DbfOptions address_options;
  address_options.end_of_file_byte = true;
  address_options.extra = {'!', '?'};
  write_dbf("address.dbf", address_layout_with_extra(),
            {row("Alpha", 3), row("Beta", 5), row("Gamma", 3), row("Delta", 3, true),
             row("Epsilon", 9), row("Zeta", 5), row("Eta", -1), row("Theta", 9), row("Iota", 12)},
            address_options);
  // Number 4 occurs three times and 2 twice; the added rows count up from 100 and bring no further
  // duplicates.
  std::vector<DbfRow> groups = {group_row("Red", 4), group_row("Blue", 4), group_row("Green", 2),
                                group_row("Cyan", 2), group_row("Mauve", 4)};
  for (int i = 0; i < more_groups; ++i) groups.push_back(group_row("g" + std::to_string(i), 100 + i));
  write_dbf("group.dbf", group_layout(), groups);
  write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
  write_file("address.cdx", std::string("stale compound index"));
  make_directory("DATA");
  write_file("DATA/group.cdx", std::string("stale compound index"));
}

int VelmorRun::run_once(const std::function<void()>& prepare) {
  reset_process(pool_capacity_);
  console_.text.clear();
  console_.errors.clear();
  recorder_.clear();
  // The answers alternate between 'y' and Enter by a count, so after an odd number of keys the
  // next run would otherwise begin with Enter.
  yes_.reset();
  if (prepare) prepare();
  return run_program([] { main_sequence(); });
}

}  // namespace tamsk::testing
