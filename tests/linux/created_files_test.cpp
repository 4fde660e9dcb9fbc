// The files a run has created, as a signal handler erases them: only names
// that still are the created files go, and a signal at any moment of an
// index build through runs leaves no file of the build behind.
#include "platform/created_files.h"
#include "platform/ending_held.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "index/index_build.h"
#include "index/key_index.h"
#include "platform/linux/signal_handlers.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/process_fixture.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

class CreatedFilesTest : public ProcessTest {};

// What lies under a created file's name when the handler runs decides
// whether it goes: the file itself, or something put in its place since.
TEST_F(CreatedFilesTest, OnlyANameThatStillIsTheCreatedFileIsErased) {
  struct Case {
    const char* name;
    void (*replace)();  // what happens to temp0000.fdx after it is created
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"untouched", [] {}, {"keep.txt"}},
      {"renamed away", [] { std::filesystem::rename("temp0000.fdx", "moved.fdx"); },
       {"keep.txt", "moved.fdx"}},
      {"another file put in its place",
       [] {
         write_file("other.txt", std::string("other"));
         std::filesystem::rename("other.txt", "temp0000.fdx");
       },
       {"keep.txt", "temp0000.fdx"}},
      {"a link to it put in its place",
       [] {
         std::filesystem::rename("temp0000.fdx", "moved.fdx");
         std::filesystem::create_symlink("moved.fdx", "temp0000.fdx");
       },
       {"keep.txt", "moved.fdx", "temp0000.fdx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : directory_names()) std::filesystem::remove(name);
    forget_all_created_files();
    write_file("keep.txt", std::string("not the run's"));
    for (const char* name : {"temp0000.fdx", "temp0001.fdx"}) {
      FileHandle index = kNoFile;
      ASSERT_EQ(platform().files->create(name, &index), 0);
      platform().files->close(index);
    }
    EXPECT_EQ(created_files_noted(), 2u);
    c.replace();
    erase_created_files();
    erase_created_files();  // again: the names are gone, nothing else is touched
    EXPECT_EQ(directory_names(), c.left);
  }
}

TEST_F(CreatedFilesTest, AFileErasedByTheProgramIsNoLongerNoted) {
  forget_all_created_files();
  FileHandle file = kNoFile;
  ASSERT_EQ(platform().files->create("temp0001.fdx", &file), 0);
  platform().files->close(file);
  EXPECT_EQ(created_files_noted(), 1u);
  // A file of the same name made afresh by someone else after the erase is
  // not the run's.
  ASSERT_EQ(platform().files->erase("temp0001.fdx"), 0);
  EXPECT_EQ(created_files_noted(), 0u);
  write_file("temp0001.fdx", std::string("someone else's"));
  erase_created_files();
  EXPECT_TRUE(file_exists("temp0001.fdx"));
}

constexpr std::size_t kSmallPool = 80 << 10;

// The status of `child`, which is killed when it has not ended within 20 s.
int wait_bounded(pid_t child);

// An ending signal that comes while a file is made and not yet noted waits
// for the guard around the two, and then still finds the file to erase.
TEST_F(CreatedFilesTest, AnEndingSignalDuringACreateWaitsUntilTheFileIsNoted) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      forget_all_created_files();
      install_signal_handlers();
      {
        EndingHeld held;
        write_file("temp0000.fdx", std::string("made"));
        ::raise(signal_number);
        struct stat made;
        if (::lstat("temp0000.fdx", &made) != 0) ::_exit(98);
        note_created_file("temp0000.fdx", FileIdentity{made.st_dev, made.st_ino});
      }
      ::_exit(99);  // the signal did not end the process
    }
    const int status = wait_bounded(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_FALSE(file_exists("temp0000.fdx"));
    std::filesystem::remove("temp0000.fdx");
  }
}

// The status of `child`, which is killed when it has not ended within 20 s.
int wait_bounded(pid_t child) {
  int status = 0;
  for (int waited_ms = 0; ::waitpid(child, &status, WNOHANG) != child; waited_ms += 5) {
    if (waited_ms > 20000) {
      ADD_FAILURE() << "the child did not end";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    ::usleep(5000);
  }
  return status;
}

void open_and_build_groups() {
  open_table(group_table());
  set_index_file(group_index(), "temp0001.fdx");
  build_index(group_table(), group_index(), 0);
}

// A build of 60,000 group rows in a pool small enough for more than 50
// runs, merged in passes through the nameless run file. Each ending signal
// comes just after the run file is made, halfway through the build, and at
// the tree's last page; the process ends by that signal and only the table
// is left.
class SignalDuringBuild : public ProcessTest {
 protected:
  SignalDuringBuild() : ProcessTest(kSmallPool) {}
};

TEST_F(SignalDuringBuild, NoFileOfTheBuildIsLeftBehind) {
  std::vector<DbfRow> rows;
  for (int i = 0; i < 60000; ++i) rows.push_back(group_row("g" + std::to_string(i), (i * 7919) % 20000));
  write_dbf("group.dbf", group_layout(), rows);

  // A build run through to the end, to find the moments by call number.
  const std::uint64_t before = files_.total_calls();
  open_and_build_groups();
  const std::vector<FileCall> calls(files_.log().begin() + static_cast<std::ptrdiff_t>(before),
                                    files_.log().end());
  close_table(group_table());
  std::filesystem::remove("temp0001.fdx");
  ASSERT_EQ(directory_names(), std::vector<std::string>{"group.dbf"});
  const auto run_file = std::find(calls.begin(), calls.end(), FileCall::kCreateNameless);
  const auto last_write = std::find(calls.rbegin(), calls.rend(), FileCall::kWrite);
  ASSERT_NE(run_file, calls.end());
  // Signalled before the call of this number (from 1).
  const std::uint64_t moments[] = {
      static_cast<std::uint64_t>(run_file - calls.begin()) + 2,
      calls.size() / 2,
      static_cast<std::uint64_t>(calls.rend() - last_write),
  };

  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    for (std::uint64_t moment : moments) {
      SCOPED_TRACE("signal " + std::to_string(signal_number) + " at call " + std::to_string(moment));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        reset_process(kSmallPool);
        std::uint64_t call = 0;
        files_.before_each_call([&](FileCall) {
          if (++call == moment) ::raise(signal_number);
        });
        install_signal_handlers();
        try {
          open_and_build_groups();
        } catch (...) {
        }
        ::_exit(99);  // the signal did not end the build
      }
      const int status = wait_bounded(child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
      EXPECT_EQ(directory_names(), std::vector<std::string>{"group.dbf"});
    }
  }
}

}  // namespace
}  // namespace tamsk::testing
