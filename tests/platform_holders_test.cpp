// What counts as a file in use and a file changed underneath: other
// processes that hold a file open with or without a lock (open_exclusive and
// create refuse it with 32, the program's own descriptors do not count), the
// look through /proc where no lease can be taken, and a table that another
// program replaces, cuts, grows or writes while it is open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/file_holders.h"
#include "platform/linux/linux_files.h"
#include "tests/support/file_holder.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

const std::string kContent = "a table's bytes";

FileIdentity identity_of(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return FileIdentity{info.st_dev, info.st_ino};
}

std::string text_of(const std::string& path) {
  const std::vector<std::uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

class HoldersTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  LinuxFiles files_;
};

TEST_F(HoldersTest, AFileHeldByAnotherProcessInAnyWayIsInUse) {
  for (const HoldCase& c : every_hold_kind()) {
    SCOPED_TRACE(c.title);
    write_file("t.dbf", kContent);
    FileHandle f = kNoFile;
    {
      FileHolder holder("t.dbf", c.kind);
      ASSERT_TRUE(holder.holding());
      EXPECT_EQ(files_.open_exclusive("t.dbf", &f), dos::kSharingViolation);
      EXPECT_EQ(files_.open_exclusive("T.DBF", &f), dos::kSharingViolation);
      // A created file's stale predecessor in use is left as it is.
      EXPECT_EQ(files_.create("t.dbf", &f), dos::kSharingViolation);
      EXPECT_TRUE(other_process_holds(identity_of("t.dbf")));
    }
    EXPECT_EQ(text_of("t.dbf"), kContent);
    EXPECT_FALSE(other_process_holds(identity_of("t.dbf")));
    ASSERT_EQ(files_.open_exclusive("t.dbf", &f), 0);
    EXPECT_EQ(files_.close(f), 0);
  }
}

TEST_F(HoldersTest, TheProcessOwnDescriptorsAndMappingsDoNotCount) {
  write_file("t.dbf", kContent);
  const int own = ::open("t.dbf", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  void* view = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, own, 0);
  ASSERT_NE(view, MAP_FAILED);
  EXPECT_TRUE(this_process_holds_other(-1, identity_of("t.dbf")));
  EXPECT_FALSE(other_process_holds(identity_of("t.dbf")));
  FileHandle f = kNoFile;
  ASSERT_EQ(files_.open_exclusive("t.dbf", &f), 0);
  EXPECT_EQ(files_.close(f), 0);
  // Another process beside the own descriptor still counts.
  {
    FileHolder holder("t.dbf", HoldKind::kReadOnly);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(files_.open_exclusive("t.dbf", &f), dos::kSharingViolation);
  }
  ::munmap(view, 1);
  ::close(own);
}

// Where no lease can be taken, /proc is looked through: every process's
// descriptors and mappings, this one's left out.
TEST_F(HoldersTest, TheLookThroughProcFindsDescriptorsAndMappingsOfOtherProcesses) {
  write_file("t.dbf", kContent);
  write_file("other.dbf", kContent);
  for (HoldKind kind : {HoldKind::kReadOnly, HoldKind::kMapped}) {
    FileHolder holder("t.dbf", kind);
    ASSERT_TRUE(holder.holding());
    EXPECT_TRUE(other_process_holds(identity_of("t.dbf")));
    EXPECT_FALSE(other_process_holds(identity_of("other.dbf")));
  }
  const int fd = ::open("t.dbf", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const LeaseAnswer alone = probe_write_lease(fd);
  if (alone == LeaseAnswer::kUnavailable) {
    ::close(fd);
    GTEST_SKIP() << "no write lease can be taken on this file system; /proc alone is looked at";
  }
  EXPECT_EQ(alone, LeaseAnswer::kNoOtherOpen);
  {
    FileHolder holder("t.dbf", HoldKind::kReadOnly);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(probe_write_lease(fd), LeaseAnswer::kOtherOpen);
  }
  ::close(fd);
}

// A lease taken while another process opens the file breaks, and the notice
// of the break must not end this process (SIGIO would). The other process
// opens the file in a tight loop meanwhile; every open ends.
TEST_F(HoldersTest, ALeaseProbeMeetingAConcurrentOpenEndsNeitherProcess) {
  write_file("t.dbf", kContent);
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(done[1]);
    ::fcntl(done[0], F_SETFL, O_NONBLOCK);
    char c;
    for (int i = 0; i < 200000 && ::read(done[0], &c, 1) < 0; ++i) {
      const int fd = ::open("t.dbf", O_RDONLY);
      if (fd >= 0) ::close(fd);
    }
    ::_exit(0);
  }
  ::close(done[0]);
  constexpr int kProbes = 5000;
  int in_use = 0;
  int granted = 0;
  for (int i = 0; i < kProbes; ++i) {
    FileHandle f = kNoFile;
    const int code = files_.open_exclusive("t.dbf", &f);
    if (code == 0) {
      ++granted;
      files_.close(f);
    } else {
      EXPECT_EQ(code, dos::kSharingViolation);
      ++in_use;
    }
  }
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(in_use + granted, kProbes);
}

// What another program may do to a table while it is open, and what the
// look for changes says afterwards.
struct Change {
  const char* title;
  std::function<void()> change;
};

TEST_F(HoldersTest, ATableChangedUnderneathIsFoundAndNotWrittenTo) {
  const std::vector<Change> changes = {
      {"cut", [] { ASSERT_EQ(::truncate("t.dbf", 4), 0); }},
      {"grown", [] {
         const int fd = ::open("t.dbf", O_WRONLY | O_APPEND);
         ASSERT_EQ(::write(fd, "row", 3), 3);
         ::close(fd);
       }},
      {"written in place", [] {
         const int fd = ::open("t.dbf", O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "A", 1, 0), 1);
         ::close(fd);
       }},
      {"replaced by rename", [] {
         write_file("new.dbf", kContent);
         ASSERT_EQ(::rename("new.dbf", "t.dbf"), 0);
       }},
      {"renamed away", [] { ASSERT_EQ(::rename("t.dbf", "away.dbf"), 0); }},
      {"removed", [] { ASSERT_EQ(::unlink("t.dbf"), 0); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.title);
    ::unlink("away.dbf");
    write_file("t.dbf", kContent);
    // A time well before the run, so that any write moves it.
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "t.dbf", old, 0), 0);
    FileHandle f = kNoFile;
    ASSERT_EQ(files_.open_exclusive("t.dbf", &f), 0);
    std::size_t written = 0;
    // The program's own writes, in place and past the end, do not count.
    ASSERT_EQ(files_.write_at(f, 2, "b", 1, &written), 0);
    ASSERT_EQ(files_.write_at(f, kContent.size(), "++", 2, &written), 0);
    EXPECT_EQ(files_.check_unchanged(f, "t.dbf"), 0);
    EXPECT_EQ(files_.check_unchanged(f, "T.DBF"), 0);
    c.change();
    const std::string left = file_exists("t.dbf") ? text_of("t.dbf") : "";
    EXPECT_EQ(files_.check_unchanged(f, "t.dbf"), dos::kSharingViolation);
    // A write after the change writes nothing.
    written = 7;
    EXPECT_EQ(files_.write_at(f, 0, "XYZ", 3, &written), dos::kSharingViolation);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(file_exists("t.dbf") ? text_of("t.dbf") : "", left);
    EXPECT_EQ(files_.close(f), 0);
  }
}

TEST_F(HoldersTest, ATableOpenedByAnotherProcessSinceIsInUseAgain) {
  write_file("t.dbf", kContent);
  FileHandle f = kNoFile;
  ASSERT_EQ(files_.open_exclusive("t.dbf", &f), 0);
  for (const HoldCase& c : every_hold_kind()) {
    SCOPED_TRACE(c.title);
    FileHolder holder("t.dbf", c.kind);
    // An fcntl or flock lock cannot be taken beside this one; the open
    // itself is what counts.
    EXPECT_EQ(files_.check_unchanged(f, "t.dbf"), dos::kSharingViolation);
  }
  EXPECT_EQ(files_.check_unchanged(f, "t.dbf"), 0) << "in use only while held";
  EXPECT_EQ(files_.close(f), 0);
}

TEST_F(HoldersTest, TheLookForChangesNeedsAHandleOfOpenExclusive) {
  FileHandle f = kNoFile;
  ASSERT_EQ(files_.create("t.fdx", &f), 0);
  EXPECT_EQ(files_.check_unchanged(f, "t.fdx"), dos::kInvalidHandle);
  EXPECT_EQ(files_.close(f), 0);
}

}  // namespace
}  // namespace tamsk::testing
