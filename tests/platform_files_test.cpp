// The Linux file services: DOS error codes, exclusive use, the read-only
// attribute, links, and letter case in DOS paths; and the fault-injecting
// double that failure tests stand on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_path.h"
#include "platform/linux_files.h"
#include "tests/support/faulty_files.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

// Checks the Linux file services from the bottom up: errno values turned into DOS codes, DOS paths
// resolved to Linux names, then opening, creating and erasing real files in a scratch directory.
// Expected codes are written as plain numbers, so a changed constant cannot hide a changed result.
// The last test puts FaultyFiles in front of the same LinuxFiles and checks that it fails or
// shortens just the calls it was told to, while the others reach the disk.
TEST(DosErrors, MapsErrnoValues) {
  struct Case {
    int error;
    // Part of the input because one errno can give two codes: EIO is 30 for a read but 29 for a
    // write.
    FileOperation operation;
    int code;
  };
  const Case cases[] = {
      {ENOENT, FileOperation::kOpen, 2},  {ENOTDIR, FileOperation::kOpen, 3},
      {EMFILE, FileOperation::kOpen, 4},  {ENFILE, FileOperation::kOpen, 4},
      {EACCES, FileOperation::kOpen, 5},  {EPERM, FileOperation::kOpen, 5},
      {EROFS, FileOperation::kWrite, 5},  {ELOOP, FileOperation::kOpen, 5},
      {EISDIR, FileOperation::kOpen, 5},  {ETXTBSY, FileOperation::kOpen, 5},
      {EBADF, FileOperation::kRead, 6},   {ENOMEM, FileOperation::kOpen, 8},
      {EAGAIN, FileOperation::kOpen, 32}, {EIO, FileOperation::kRead, 30},
      {EIO, FileOperation::kWrite, 29},   {EINVAL, FileOperation::kOther, 31},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_error_from_errno(c.error, c.operation), c.code) << c.error;
}

class LinuxFilesTest : public ::testing::Test {
 protected:
  // Declared before files_, so the directory is there first and is removed only after files_ is
  // gone.
  ScratchDir dir_;
  LinuxFiles files_;
};

TEST_F(LinuxFilesTest, FindsComponentsWithoutRegardToCase) {
  make_directory("data");
  write_file("data/ADDRESS.DBF", std::string("abc"));
  EXPECT_TRUE(files_.regular_file_exists("DATA\\address.dbf"));
  EXPECT_FALSE(files_.regular_file_exists("DATA\\group.dbf"));
  FileHandle f = kNoFile;
  ASSERT_EQ(files_.open_exclusive("DATA\\Address.Dbf", &f), 0);
  char buffer[8];
  std::size_t got = 0;
  // Asks for 8 bytes from offset 1 of a 3-byte file. Reaching the end is no error: the call
  // returns 0 and `got` is 2.
  EXPECT_EQ(files_.read_at(f, 1, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "bc");
  EXPECT_EQ(files_.close(f), 0);
  // A missing last component gives 2, a missing directory on the way gives 3.
  EXPECT_EQ(files_.open_exclusive("address.dbf", &f), 2);
  EXPECT_EQ(files_.open_exclusive("NODIR\\address.dbf", &f), 3);
}

// Each component takes the first of its spellings that leads on: the exact
// one, then the others in byte order of their names.
TEST_F(LinuxFilesTest, AComponentThatLeadsNowhereFallsBackToItsOtherSpellings) {
  struct Case {
    const char* title;
    std::vector<const char*> directories;
    std::vector<const char*> files;
    const char* dos_path;
    int code;
    // The path expected from resolve_dos_path, on failure too. With code 2 it is the directory
    // found plus the name as asked, \"data/address.dbf\"; with code 3 it ends at the component
    // that led nowhere, \"DATA\".
    const char* found;
  };
  // In byte order capitals come before small letters, so ADDRESS.DBF precedes Address.dbf, which
  // precedes address.dbF.
  const std::vector<Case> cases = {
      {"a directory named like the table", {"address.dbf"}, {"Address.DBF"}, "address.dbf", 0,
       "Address.DBF"},
      {"an empty DATA beside data", {"DATA", "data"}, {"data/address.dbf"}, "DATA\\address.dbf", 0,
       "data/address.dbf"},
      {"a file named like the directory", {"data"}, {"DATA", "data/address.dbf"}, "DATA\\address.dbf", 0,
       "data/address.dbf"},
      {"the exact spelling first", {}, {"address.dbf", "ADDRESS.DBF"}, "address.dbf", 0, "address.dbf"},
      {"then byte order", {}, {"address.dbF", "Address.dbf", "ADDRESS.DBF"}, "address.dbf", 0,
       "ADDRESS.DBF"},
      {"only a directory of that name", {"address.dbf"}, {}, "address.dbf", 0, "address.dbf"},
      {"no directory of that name", {}, {"DATA"}, "DATA\\address.dbf", 3, "DATA"},
      {"no file of that name", {"data"}, {}, "DATA\\address.dbf", 2, "data/address.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new directory for each case, since the cases reuse the same names as files in one and
    // directories in another.
    ScratchDir inner;
    for (const char* d : c.directories) make_directory(d);
    // Each file contains its own path, so the bytes read back tell which spelling was opened.
    for (const char* f : c.files) write_file(f, std::string(f));
    std::string linux_path;
    EXPECT_EQ(resolve_dos_path(c.dos_path, &linux_path), c.code);
    EXPECT_EQ(linux_path, c.found);
    // Code 0 alone does not mean a file: when only a directory has the name, the path resolves
    // with 0 and regular_file_exists must still say no.
    if (c.code == 0 && std::filesystem::is_regular_file(c.found)) {
      EXPECT_TRUE(files_.regular_file_exists(c.dos_path));
      FileHandle f = kNoFile;
      ASSERT_EQ(files_.open_exclusive(c.dos_path, &f), 0);
      char bytes[64];
      std::size_t got = 0;
      EXPECT_EQ(files_.read_at(f, 0, bytes, sizeof bytes, &got), 0);
      EXPECT_EQ(std::string(bytes, got), c.found);
      EXPECT_EQ(files_.close(f), 0);
    } else {
      EXPECT_FALSE(files_.regular_file_exists(c.dos_path));
    }
  }
}

TEST_F(LinuxFilesTest, ASecondOpenOfAFileInUseIsASharingViolation) {
  write_file("t.dbf", std::string("x"));
  FileHandle first = kNoFile, second = kNoFile;
  ASSERT_EQ(files_.open_exclusive("t.dbf", &first), 0);
  EXPECT_EQ(files_.open_exclusive("t.dbf", &second), 32);  // same process
  pid_t child = ::fork();
  if (child == 0) {
    // A LinuxFiles of the child's own has no record of the parent's open, so the refusal must come
    // from the system. The code returns as the exit status, and _exit skips the destructors and
    // exit handlers that belong to the parent, among them the scratch directory's.
    LinuxFiles other;
    FileHandle h = kNoFile;
    ::_exit(other.open_exclusive("t.dbf", &h));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 32);  // another process
  EXPECT_EQ(files_.create("t.dbf", &second), 32);
  EXPECT_EQ(read_file("t.dbf").size(), 1u);  // create did not truncate a file in use
  files_.close(first);
  // Closing the first handle frees the file at once.
  EXPECT_EQ(files_.open_exclusive("t.dbf", &second), 0);
  files_.close(second);
}

TEST_F(LinuxFilesTest, ReadOnlyFilesRefuseWritingEvenForRoot) {
  write_file("ro.dbf", std::string("x"));
  ::chmod("ro.dbf", 0444);
  FileHandle f = kNoFile;
  // Root may open a file whatever its write bits say, so code 5 has to come from a look at the
  // mode, not from the system's refusal.
  EXPECT_EQ(files_.open_exclusive("ro.dbf", &f), 5);
  EXPECT_EQ(files_.create("ro.dbf", &f), 5);
  // Linux lets a name be removed by the directory's permissions, not the file's, so this refusal
  // too rests on the file's mode.
  EXPECT_EQ(files_.erase("ro.dbf"), 5);
  EXPECT_TRUE(files_.regular_file_exists("ro.dbf"));
}

TEST_F(LinuxFilesTest, CreateRefusesALinkAndADirectoryButReplacesAFile) {
  write_file("target", std::string("keep"));
  ::symlink("target", "link.fdx");
  FileHandle f = kNoFile;
  EXPECT_EQ(files_.create("link.fdx", &f), 5);
  // Still the 4 bytes of \"keep\": create did not follow the link and empty its target.
  EXPECT_EQ(read_file("target").size(), 4u);
  make_directory("dir.fdx");
  EXPECT_EQ(files_.create("dir.fdx", &f), 5);
  EXPECT_EQ(files_.open_exclusive("dir.fdx", &f), 5);
  write_file("old.fdx", std::string("stale content"));
  ASSERT_EQ(files_.create("OLD.FDX", &f), 0);  // the existing name, in another case
  std::size_t written = 0;
  EXPECT_EQ(files_.write_at(f, 0, "new", 3, &written), 0);
  EXPECT_EQ(written, 3u);
  files_.close(f);
  // Read by the old spelling, the file holds the new bytes alone, with no tail of the 13 stale
  // ones.
  EXPECT_EQ(read_file("old.fdx"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
}

TEST_F(LinuxFilesTest, OnlyOrdinaryFilesExist) {
  // Three things that have a table's name but are no file: a directory, a FIFO and a link that
  // leads nowhere.
  make_directory("address.dbf");
  ::mkfifo("group.dbf", 0666);
  ::symlink("nowhere", "config.dbf");
  EXPECT_FALSE(files_.regular_file_exists("address.dbf"));
  EXPECT_FALSE(files_.regular_file_exists("group.dbf"));
  EXPECT_FALSE(files_.regular_file_exists("config.dbf"));
  FileHandle f = kNoFile;
  EXPECT_EQ(files_.open_exclusive("group.dbf", &f), 5);  // a FIFO is refused, never waited on
}

TEST_F(LinuxFilesTest, UniqueFilesAreNewAndErasable) {
  std::string a, b;
  FileHandle fa = kNoFile, fb = kNoFile;
  ASSERT_EQ(files_.create_unique(&a, &fa), 0);
  ASSERT_EQ(files_.create_unique(&b, &fb), 0);
  EXPECT_NE(a, b);
  files_.close(fa);
  files_.close(fb);
  EXPECT_EQ(files_.erase(a), 0);
  // The first erase took the name away, so the second finds nothing and gives 2.
  EXPECT_EQ(files_.erase(a), 2);
}

TEST_F(LinuxFilesTest, FaultyDoubleFailsTheChosenCallAndShortensWrites) {
  FaultyFiles faulty(files_);
  FileHandle f = kNoFile;
  // The second create is to fail with code 4; the first goes through.
  faulty.fail_call(FileCall::kCreate, 2, 4);
  ASSERT_EQ(faulty.create("a.fdx", &f), 0);
  FileHandle g = kNoFile;
  EXPECT_EQ(faulty.create("b.fdx", &g), 4);
  // The failed create never reached the real files.
  EXPECT_FALSE(file_exists("b.fdx"));
  faulty.short_write(1, 2);
  std::size_t written = 0;
  // A short write is reported as success, so only `written` shows that 2 of the 4 bytes went out.
  EXPECT_EQ(faulty.write_at(f, 0, "abcd", 4, &written), 0);
  EXPECT_EQ(written, 2u);
  // Counts from here, not from the first call: three calls have gone by, and the next one of any
  // kind fails with 30.
  faulty.fail_any_call(1, 30);
  char c;
  // Starts at 9 so that the 0 below proves the failed read set it.
  std::size_t got = 9;
  EXPECT_EQ(faulty.read_at(f, 0, &c, 1, &got), 30);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(faulty.calls(FileCall::kCreate), 2u);
  // Two creates, one write and one read: failed and shortened calls count as well.
  EXPECT_EQ(faulty.total_calls(), 4u);
  faulty.close(f);
}

}  // namespace
}  // namespace tamsk::testing
