// What counts as a file in use on Linux: other processes that hold a file
// open with or without a lock (open_exclusive and create refuse it with 32,
// the program's own descriptors do not count), the look through /proc where
// no lease can be taken; and the write lease a table is held under, which
// another process's open breaks, or the watch without one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/process_reset.h"
#include "platform/linux/file_holders.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/write_lease.h"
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

// Once another process has held a table it is not written to again, even
// after it lets go: found at the next check without a lease, and at once
// (its open broke the lease) with one.
TEST_F(HoldersTest, ATableOpenedByAnotherProcessSinceIsNeverWrittenAgain) {
  for (LinuxFiles::Leases leases : {LinuxFiles::Leases::kWhereTheyCanBeHad, LinuxFiles::Leases::kNone}) {
    for (const HoldCase& c : every_hold_kind()) {
      SCOPED_TRACE(std::string(c.title) + (leases == LinuxFiles::Leases::kNone ? ", without lease" : ", under a lease"));
      write_file("t.dbf", kContent);
      LinuxFiles files(leases);
      FileHandle f = kNoFile;
      ASSERT_EQ(files.open_exclusive("t.dbf", &f), 0);
      {
        // An fcntl or flock lock cannot be taken beside this one; the open
        // itself is what counts.
        FileHolder holder("t.dbf", c.kind);
        EXPECT_EQ(files.check_unchanged(f, "t.dbf"), dos::kSharingViolation);
      }
      EXPECT_EQ(files.check_unchanged(f, "t.dbf"), dos::kSharingViolation) << "once held, for good";
      std::size_t written = 9;
      EXPECT_EQ(files.write_at(f, 0, "X", 1, &written), dos::kSharingViolation);
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(files.close(f), 0);
      EXPECT_EQ(text_of("t.dbf"), kContent);
    }
  }
}

// True when the open file `f` holds a write lease, as the kernel keeps it
// for that open file. /proc/locks is no witness: it lists every lock of the
// system by its place in the list, so a read of it while other processes
// take and drop locks can show an entry twice or not at all.
bool holds_write_lease(FileHandle f) { return ::fcntl(f, F_GETLEASE) == F_WRLCK; }

// True when any write lease is held on `path` now: an open that must not
// wait is refused for it (and starts the lease's break).
bool leased(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == EWOULDBLOCK;
}

TEST_F(HoldersTest, ATableIsHeldUnderAWriteLeaseFromItsOpenToItsClose) {
  write_file("t.dbf", kContent);
  FileHandle f = kNoFile;
  ASSERT_EQ(files_.open_exclusive("t.dbf", &f), 0);
  EXPECT_TRUE(holds_write_lease(f));
  EXPECT_EQ(files_.close(f), 0);
  EXPECT_FALSE(leased("t.dbf"));
  // Files the program makes are not watched, and keep no lease.
  ASSERT_EQ(files_.create("t.fdx", &f), 0);
  EXPECT_FALSE(holds_write_lease(f));
  EXPECT_EQ(files_.close(f), 0);
  LinuxFiles without(LinuxFiles::Leases::kNone);
  ASSERT_EQ(without.open_exclusive("t.dbf", &f), 0);
  EXPECT_FALSE(holds_write_lease(f));
  EXPECT_EQ(without.close(f), 0);
}

// The process keeps a few leases at once; a table past them is watched by
// its state, and its changes are found all the same.
TEST_F(HoldersTest, ATablePastTheLeasesThatCanBeKeptIsWatchedWithoutOne) {
  std::vector<FileHandle> open;
  int leased = 0;
  for (int i = 0; i < 17; ++i) {
    const std::string name = "t" + std::to_string(i) + ".dbf";
    write_file(name, kContent);
    FileHandle f = kNoFile;
    ASSERT_EQ(files_.open_exclusive(name, &f), 0) << name;
    open.push_back(f);
    leased += holds_write_lease(f) ? 1 : 0;
  }
  EXPECT_EQ(leased, 16);
  EXPECT_FALSE(holds_write_lease(open.back()));
  ASSERT_EQ(::truncate("t16.dbf", 3), 0);
  std::size_t written = 9;
  EXPECT_EQ(files_.write_at(open.back(), 0, "X", 1, &written), dos::kSharingViolation);
  EXPECT_EQ(written, 0u);
  for (FileHandle f : open) EXPECT_EQ(files_.close(f), 0);
  // Their slots are free again.
  FileHandle f = kNoFile;
  ASSERT_EQ(files_.open_exclusive("t16.dbf", &f), 0);
  EXPECT_TRUE(holds_write_lease(f));
  EXPECT_EQ(files_.close(f), 0);
}

// The slots of the leases are process-wide: the reset between programs
// gives back every lease still held and frees its slot, so a lease left by
// one program neither stays on its file nor keeps the next from its own.
TEST_F(HoldersTest, TheProcessResetGivesBackEveryLeaseAndFreesItsSlot) {
  std::vector<int> fds;
  for (int i = 0; i < 17; ++i) {
    const std::string name = "t" + std::to_string(i) + ".dbf";
    write_file(name, kContent);
    fds.push_back(::open(name.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(fds.back(), 0);
  }
  LeaseSlot slot = kNoLease;
  if (hold_write_lease(fds[0], &slot) == LeaseAnswer::kUnavailable) {
    for (int fd : fds) ::close(fd);
    GTEST_SKIP() << "no write lease can be taken on this file system";
  }
  for (std::size_t i = 1; i < fds.size(); ++i) {
    ASSERT_EQ(hold_write_lease(fds[i], &slot), LeaseAnswer::kNoOtherOpen);
    EXPECT_EQ(slot != kNoLease, i < 16) << "every slot taken past the 16th";
  }
  reset_process();
  for (int fd : fds) EXPECT_FALSE(holds_write_lease(fd)) << fd;
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(hold_write_lease(fds[i], &slot), LeaseAnswer::kNoOtherOpen);
    EXPECT_NE(slot, kNoLease) << i;
    EXPECT_FALSE(write_lease_broken(slot));
  }
  reset_process();
  for (int fd : fds) ::close(fd);
}

// An open elsewhere breaks the lease; it is given back at once (the other
// process does not wait out the kernel's lease-break time, 45 s by default,
// beyond the holder's 10 s bound), and the table is not written again.
TEST_F(HoldersTest, AnOpenElsewhereBreaksTheLeaseAndWaitsForNothing) {
  write_file("t.dbf", kContent);
  FileHandle f = kNoFile;
  ASSERT_EQ(files_.open_exclusive("t.dbf", &f), 0);
  ASSERT_TRUE(holds_write_lease(f));
  {
    FileHolder reader("t.dbf", HoldKind::kReadOnly);
    EXPECT_TRUE(reader.holding());
  }
  EXPECT_FALSE(holds_write_lease(f)) << "given back";
  std::size_t written = 9;
  EXPECT_EQ(files_.write_at(f, 0, "X", 1, &written), dos::kSharingViolation);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(files_.check_unchanged(f, "t.dbf"), dos::kSharingViolation);
  EXPECT_EQ(files_.close(f), 0);
  EXPECT_EQ(text_of("t.dbf"), kContent);
}

// Where no lease can be had (another user's file), the table is watched by
// its state around each write: run as an unprivileged user on a file it may
// write but does not own.
TEST_F(HoldersTest, AnotherUsersTableIsWatchedWithoutALease) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user on root's file";
  write_file("t.dbf", kContent);
  ASSERT_EQ(::chmod("t.dbf", 0666), 0);
  ASSERT_EQ(::chmod(".", 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    LinuxFiles files;
    FileHandle f = kNoFile;
    std::size_t written = 0;
    if (files.open_exclusive("t.dbf", &f) != 0) ::_exit(11);
    if (holds_write_lease(f)) ::_exit(12);
    if (files.write_at(f, 0, "a", 1, &written) != 0 || files.check_unchanged(f, "t.dbf") != 0) ::_exit(13);
    // Another program writes the table in place: the next write is refused.
    const int other = ::open("t.dbf", O_WRONLY | O_CLOEXEC);
    if (other < 0 || ::pwrite(other, "Z", 1, 5) != 1) ::_exit(14);
    ::close(other);
    if (files.write_at(f, 1, "b", 1, &written) != dos::kSharingViolation || written != 0) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no user, 11 not opened, 12 a lease, 13 own write refused, "
                                       "14 no other write, 15 written after the change";
  EXPECT_EQ(text_of("t.dbf"), "a tabZe's bytes");
}

}  // namespace
}  // namespace tamsk::testing
