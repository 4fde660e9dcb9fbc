// End to end: `tamsk --check`, the scan that asks nothing and writes
// nothing. Every table keeps its bytes and its times; the temporary indexes
// go where the run may write and are gone at the end; a table held by
// another program is reported as by a run; the exit status tells a clean
// address book, duplicates, a missing table and a numbered report apart.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/dbf_writer.h"
#include "tests/support/file_holder.h"
#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

std::string line(const std::string& text) { return "\r\n" + text; }

// Every file of a directory: its bytes, modification and change times (ns)
// and mode.
using Snapshot = std::map<std::string, std::tuple<std::vector<std::uint8_t>, long long, long long, unsigned>>;

Snapshot snapshot(const std::string& directory) {
  Snapshot files;
  for (const std::string& name : directory_names()) {
    const std::string path = directory + "/" + name;
    struct stat info {};
    ::stat(path.c_str(), &info);
    files[name] = {read_file(path), info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                   info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec, info.st_mode};
  }
  return files;
}

void write_velmor(bool address_duplicates, bool group_duplicates) {
  write_dbf("address.dbf", address_layout(),
            {address_row("Alpha", 1), address_row("Beta", address_duplicates ? 1 : 2)});
  write_dbf("group.dbf", group_layout(), {group_row("Red", 4), group_row("Blue", group_duplicates ? 4 : 5)});
  write_dbf("config.dbf", config_layout(), {config_row(3, 6)});
  write_file("address.cdx", std::string("stale"));
}

const std::string kScanOfDuplicates = kBanner + line("Scanning Address Book for duplicate entries:") +
                                      line("Duplicate: Alpha, Beta") +
                                      line("Scanning Group Database for duplicate entries:") +
                                      line("\tDuplicate: Red, Blue") + line("Shutting Down!");

TEST(AppCheck, PrintsTheScanAndTellsWhatItFoundByItsExitStatus) {
  struct Case {
    const char* name;
    bool address_duplicates;
    bool group_duplicates;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      {"clean", false, false, 0,
       kBanner + line("Scanning Address Book for duplicate entries:") + line("\tAddress book okay!") +
           line("Scanning Group Database for duplicate entries:") + line("\tGroup Book Okay!") +
           line("Shutting Down!")},
      {"duplicates in both", true, true, 3, kScanOfDuplicates},
      {"duplicates in the address table", true, false, 3,
       kBanner + line("Scanning Address Book for duplicate entries:") + line("Duplicate: Alpha, Beta") +
           line("Scanning Group Database for duplicate entries:") + line("\tGroup Book Okay!") +
           line("Shutting Down!")},
      {"duplicates in the group table", false, true, 3,
       kBanner + line("Scanning Address Book for duplicate entries:") + line("\tAddress book okay!") +
           line("Scanning Group Database for duplicate entries:") + line("\tDuplicate: Red, Blue") +
           line("Shutting Down!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_velmor(c.address_duplicates, c.group_duplicates);
    const Snapshot before = snapshot(dir.path());
    // Files written a moment ago would hide a write of the same moment.
    ::usleep(20000);
    // On a terminal: it never asks, and never touches the terminal.
    const PtyResult run = run_in_pty({program_under_test(), {"--check"}, "."}, {});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.terminal, "");
    EXPECT_TRUE(run.settings_restored);
    const ProgramResult plain = run_tamsk(dir.path(), {"--check"});
    EXPECT_EQ(plain.exit_code, c.exit_code);
    EXPECT_EQ(plain.output, c.output);
    EXPECT_EQ(plain.errors, "");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(AppCheck, AMissingTableIsOneAndADamagedTableItsReport) {
  ScratchDir dir;
  write_velmor(true, true);
  ::unlink("group.dbf");
  ProgramResult run = run_tamsk(dir.path(), {"--check"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("cannot find the database group.dbf."), std::string::npos) << run.output;
  // A number field of the wrong width.
  std::vector<DbfField> wide = address_layout();
  for (DbfField& field : wide) {
    if (field.name == "number") field.width = 9;
  }
  write_dbf("address.dbf", wide, {address_row("Alpha", 1)});
  write_dbf("group.dbf", group_layout(), {group_row("Red", 4)});
  run = run_tamsk(dir.path(), {"--check"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kBanner + "\r\nQUELD Run-Time Error # 000290\r\n");
  EXPECT_EQ(run.errors.rfind("tamsk: address.dbf: a field has another width than Velmor's", 0), 0u) << run.errors;
  EXPECT_FALSE(file_exists("temp0000.fdx"));
}

// A copy from a backup or a CD: every table without write permission and a
// directory that cannot be written (for root, whom permissions do not stop,
// only a read-only mount is that; see the next test). The check reads it as
// it is; a run refuses the first table it would write.
TEST(AppCheck, AReadOnlyCopyIsCheckedWhereARunIsRefused) {
  ScratchDir dir;
  write_velmor(true, true);
  for (const char* name : {"address.dbf", "group.dbf", "config.dbf", "address.cdx"}) ::chmod(name, 0444);
  const Snapshot before = snapshot(dir.path());
  ::chmod(".", 0555);
  const ProgramResult check = run_tamsk(dir.path(), {"--check"});
  const ProgramResult run = run_tamsk(dir.path());
  ::chmod(".", 0755);
  EXPECT_EQ(check.exit_code, 3);
  EXPECT_EQ(check.output, kScanOfDuplicates);
  EXPECT_EQ(check.errors, "");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kBanner + "\r\nQUELD Run-Time Error # 000261\r\n");
  EXPECT_EQ(run.errors,
            "tamsk: config.dbf: may not be read or written (no read or write permission, or a read-only disk); give "
            "yourself both (chmod u+rw) and run again, or look without writing: tamsk --check (report 261)\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// A read-only mount, where nothing can be made: the temporary indexes go to
// a private directory under TMPDIR, which is gone after the check, a
// report's end included.
TEST(AppCheck, OnAReadOnlyMountTheIndexesGoToAPrivateDirectory) {
  ScratchDir dir;
  make_directory("velmor");
  make_directory("mounted");
  make_directory("tmp");
  ASSERT_EQ(::chdir("velmor"), 0);
  write_velmor(true, true);
  ASSERT_EQ(::chdir(".."), 0);
  const std::string probe = "unshare -m sh -c 'mount --bind velmor mounted && mount -o remount,ro,bind mounted && "
                            "! touch mounted/x' >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no read-only mount can be made here (unshare -m, mount)";
  const auto check_in_mount = [&](const std::string& then) {
    const std::string command = "unshare -m sh -c 'mount --bind velmor mounted && mount -o remount,ro,bind mounted "
                                "&& cd mounted && " + then + " TMPDIR=" + dir.path() + "/tmp '" +
                                program_under_test() + "' --check >../out 2>../err'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(::chdir("velmor"), 0);
  const Snapshot before = snapshot(".");
  ASSERT_EQ(::chdir(".."), 0);
  EXPECT_EQ(check_in_mount(""), 3);
  const std::vector<std::uint8_t> out = read_file("out");
  EXPECT_EQ(std::string(out.begin(), out.end()), kScanOfDuplicates);
  EXPECT_TRUE(read_file("err").empty());
  ASSERT_EQ(::chdir("tmp"), 0);
  EXPECT_TRUE(directory_names().empty());
  ASSERT_EQ(::chdir("../velmor"), 0);
  EXPECT_EQ(snapshot("."), before);
  // A damaged group table: the report ends the check with the address
  // table's index built in the private directory, and that goes too.
  DbfOptions damaged;
  damaged.version = 0x02;
  write_dbf("group.dbf", group_layout(), {group_row("Red", 4)}, damaged);
  ASSERT_EQ(::chdir(".."), 0);
  EXPECT_EQ(check_in_mount(""), 2);
  ASSERT_EQ(::chdir("tmp"), 0);
  EXPECT_TRUE(directory_names().empty());
  ASSERT_EQ(::chdir(".."), 0);
}

// Velmor running, or the DOS emulator with the tables open: the check ends
// with 261 before it prints a scan, and names the table.
TEST(AppCheck, ATableHeldByAnotherProgramIsReportedAsByARun) {
  ScratchDir dir;
  write_velmor(true, true);
  const Snapshot before = snapshot(dir.path());
  for (const HoldCase& hold : every_hold_kind()) {
    SCOPED_TRACE(hold.title);
    FileHolder holder("group.dbf", hold.kind);
    ASSERT_TRUE(holder.holding());
    const ProgramResult run = run_tamsk(dir.path(), {"--check"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, kBanner + "\r\nQUELD Run-Time Error # 000261\r\n");
    EXPECT_EQ(run.errors,
              "tamsk: group.dbf: in use by another program; close Velmor, or DOSBox with Velmor in it, and run "
              "again (report 261)\n");
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
}  // namespace tamsk::testing
