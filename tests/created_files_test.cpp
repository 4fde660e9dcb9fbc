// The files a run has created, as a signal handler erases them: only names
// that still are the created files go, and a signal at any moment of an
// index build through run files leaves no file of the build behind.
#include "platform/created_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "index/key_index.h"
#include "platform/signal_handlers.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

std::vector<std::string> names_here() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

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
    for (const std::string& name : names_here()) std::filesystem::remove(name);
    forget_all_created_files();
    write_file("keep.txt", std::string("not the run's"));
    FileHandle index = kNoFile, run = kNoFile;
    std::string run_name;
    ASSERT_EQ(platform().files->create("temp0000.fdx", &index), 0);
    ASSERT_EQ(platform().files->create_unique(&run_name, &run), 0);
    platform().files->close(index);
    platform().files->close(run);
    EXPECT_EQ(created_files_noted(), 2u);
    c.replace();
    erase_created_files();
    erase_created_files();  // again: the names are gone, nothing else is touched
    EXPECT_EQ(names_here(), c.left);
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

// Passes every call on and raises a signal right after call number `at`
// (from 1, over all kinds) has returned.
class SignallingFiles : public Files {
 public:
  SignallingFiles(Files& inner, std::uint64_t at, int signal_number)
      : inner_(inner), at_(at), signal_number_(signal_number) {}

  int open_exclusive(const std::string& path, FileHandle* file) override {
    return after(inner_.open_exclusive(path, file));
  }
  int create(const std::string& path, FileHandle* file) override { return after(inner_.create(path, file)); }
  int create_unique(std::string* name, FileHandle* file) override {
    return after(inner_.create_unique(name, file));
  }
  int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) override {
    return after(inner_.read_at(file, offset, buffer, n, got));
  }
  int write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
               std::size_t* written) override {
    return after(inner_.write_at(file, offset, buffer, n, written));
  }
  int file_size(FileHandle file, std::uint64_t* size) override { return after(inner_.file_size(file, size)); }
  int map_readonly(FileHandle file, std::uint64_t length, const std::uint8_t** view) override {
    return after(inner_.map_readonly(file, length, view));
  }
  void unmap(const std::uint8_t* view, std::uint64_t length) override { inner_.unmap(view, length); }
  int close(FileHandle file) override { return after(inner_.close(file)); }
  int erase(const std::string& path) override { return after(inner_.erase(path)); }
  bool regular_file_exists(const std::string& path) override {
    const bool exists = inner_.regular_file_exists(path);
    after(0);
    return exists;
  }
  Date today() override { return inner_.today(); }

 private:
  int after(int code) {
    if (++calls_ == at_) ::raise(signal_number_);
    return code;
  }

  Files& inner_;
  std::uint64_t at_;
  int signal_number_;
  std::uint64_t calls_ = 0;
};

constexpr std::size_t kSmallPool = 80 << 10;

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

// A build of 60,000 group rows in a pool small enough for more than 50 run
// files, merged in passes. Each ending signal is raised at the first run
// file, at the last one (the final merge), and on a page of the tree near
// the end; the process ends by that signal and only the table is left.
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
  close_table(group_table());
  std::vector<FileCall> calls(files_.log().begin() + static_cast<std::ptrdiff_t>(before),
                              files_.log().end());
  std::filesystem::remove("temp0001.fdx");
  ASSERT_EQ(names_here(), std::vector<std::string>{"group.dbf"});
  const auto first_run = std::find(calls.begin(), calls.end(), FileCall::kCreateUnique);
  const auto last_run = std::find(calls.rbegin(), calls.rend(), FileCall::kCreateUnique);
  const auto last_write = std::find(calls.rbegin(), calls.rend(), FileCall::kWrite);
  ASSERT_NE(first_run, calls.end());
  ASSERT_GT(std::count(calls.begin(), calls.end(), FileCall::kCreateUnique), 50);
  const std::uint64_t moments[] = {
      static_cast<std::uint64_t>(first_run - calls.begin()) + 1,
      static_cast<std::uint64_t>(calls.rend() - last_run),
      static_cast<std::uint64_t>(calls.rend() - last_write) - 1,
  };

  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    for (std::uint64_t moment : moments) {
      SCOPED_TRACE("signal " + std::to_string(signal_number) + " at call " + std::to_string(moment));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        reset_all_layers(kSmallPool);
        SignallingFiles signalling(linux_files_, moment, signal_number);
        platform().files = &signalling;
        install_signal_handlers();
        try {
          open_and_build_groups();
        } catch (...) {
        }
        ::_exit(99);  // the signal did not end the build
      }
      const int status = wait_bounded(child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
      EXPECT_EQ(names_here(), std::vector<std::string>{"group.dbf"});
    }
  }
}

}  // namespace
}  // namespace tamsk::testing
