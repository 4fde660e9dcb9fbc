// The one reset of the process-wide state: after a program that left every
// part of it in use, each part is as it is at start.
#include "app/process_reset.h"

#include <gtest/gtest.h>

#include "console/close_list.h"
#include "console/process_state.h"
#include "console/stack_guard.h"
#include "index/index_build.h"
#include "index/key_index.h"
#include "platform/created_files.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

// The mark is handed over as a bare function with no context argument, so its count has to live
// outside the test.
int marks = 0;
void count_mark(BuildPhase) { ++marks; }

class ProcessReset : public ProcessTest {};

// Works in three steps: dirty each part, reset and compare with the start values, then open and
// build again on the same files to show that the reset state is usable.
TEST_F(ProcessReset, PutsEveryPartBackAsAtStart) {
  write_dbf("group.dbf", group_layout(), {group_row("Red", 4), group_row("Blue", 4)});
  write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
  set_table_file(group_table(), "group.dbf");
  open_table(group_table());
  set_index_file(group_index(), "temp0001.fdx");
  // Set before the build, because the build is what calls the mark.
  set_build_phase_mark(count_mark);
  build_index(group_table(), group_index(), 0);
  open_index(group_table(), group_index());
  go_top(group_table());
  read_fields({&group_name()});
  open_table(config_table());
  process_state().report_under_way = true;
  process_state().stack_in_use = 100;
  // Without a mark called and a created file noted here, the checks after the reset could pass
  // with nothing to undo.
  ASSERT_GT(marks, 0);
  ASSERT_EQ(created_files_noted(), 1u);

  reset_process(1 << 20);

  EXPECT_FALSE(process_state().report_under_way);
  EXPECT_EQ(process_state().stack_in_use, 0);
  EXPECT_EQ(process_state().close_list.entries_in_use(), 0);
  EXPECT_EQ(memory_pool().capacity(), std::size_t{1} << 20);
  // One block header is all that is taken from the pool: 1048576 bytes less kBlockHeaderSize are
  // free.
  EXPECT_EQ(memory_pool().free_bytes(), memory_pool().capacity() - MemoryPool::kBlockHeaderSize);
  EXPECT_EQ(current_table(), nullptr);
  for (TableDef* table : {&config_table(), &group_table(), &address_table()}) {
    EXPECT_EQ(table->table, nullptr) << table->declared_name;
    EXPECT_EQ(table->file_name, table->declared_name);
  }
  EXPECT_EQ(group_index().index, nullptr);
  EXPECT_EQ(group_index().file_name, group_index().declared_name);
  EXPECT_EQ(group_name().offset, 0);
  EXPECT_EQ(group_name().text, "");
  EXPECT_EQ(created_files_noted(), 0u);
  EXPECT_TRUE(file_exists("temp0001.fdx")) << "forgotten, not erased";

  // Nothing still holds the files, and no mark is called any more.
  marks = 0;
  // The reset put the declared names back, so both file names must be set again before opening.
  set_table_file(group_table(), "group.dbf");
  open_table(group_table());
  set_index_file(group_index(), "temp0001.fdx");
  // temp0001.fdx is still on disk from the first build, so this one meets an existing file.
  build_index(group_table(), group_index(), 0);
  open_index(group_table(), group_index());
  EXPECT_EQ(marks, 0);
  open_table(config_table());
  // Two tables and an index are open, yet 2 entries are expected.
  EXPECT_EQ(process_state().close_list.entries_in_use(), 2);
  close_table(config_table());
  close_table(group_table());
}

}  // namespace
}  // namespace tamsk::testing
