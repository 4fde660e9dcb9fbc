// The Linux file services: DOS error codes, exclusive use, the read-only
// attribute, links and special files where the program creates a file,
// nameless files, and the spellings of DOS paths; and the fault-injecting
// double that failure tests stand on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/linux/linux_errors.h"
#include "platform/dos_path.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_lookup.h"
#include "platform/linux/nameless_file.h"
#include "tests/support/faulty_files.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

TEST(DosErrors, MapsErrnoValues) {
  struct Case {
    int error;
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
      {EIO, FileOperation::kSync, 29},    {ENOSPC, FileOperation::kSync, 29},
      {EDQUOT, FileOperation::kSync, 29}, {EBADF, FileOperation::kSync, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_error_from_errno(c.error, c.operation), c.code) << c.error;
}

class LinuxFilesTest : public ::testing::Test {
 protected:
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
  EXPECT_EQ(files_.read_at(f, 1, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "bc");
  EXPECT_EQ(files_.close(f), 0);
  EXPECT_EQ(files_.open_exclusive("address.dbf", &f), 2);
  EXPECT_EQ(files_.open_exclusive("NODIR\\address.dbf", &f), 3);
}

// The look at many names at once (each directory read once) finds for
// each name the file that a resolution of that name alone finds, in a
// directory of spellings, links and things that are no file.
TEST_F(LinuxFilesTest, ALookAtManyNamesFindsWhatEachNameAloneFinds) {
  make_directory("DATA");
  make_directory("data");
  make_directory("Config.dbf");
  write_file("ADDRESS.DBF", std::string("upper"));
  write_file("Address.dbf", std::string("mixed"));
  write_file("data/group.dbf", std::string("lower data"));
  write_file("DATA/GROUP.DBF", std::string("upper data"));
  write_file("DATA/config.dbf", std::string("config in DATA"));
  write_file("data/address.cdx", std::string("cdx"));
  ::symlink("ADDRESS.DBF", "group.dbf");
  ::symlink("nowhere", "temp0000.fdx");
  ::mkfifo("temp0001.fdx", 0600);
  const std::vector<std::string> names = {
      "temp0000.fdx", "temp0001.fdx", "address.dbf", "address.dbt", "address.cdx", "config.dbf",
      "config.dbt",   "group.dbf",    "DATA\\address.dbf", "DATA\\address.cdx", "DATA\\config.dbf",
      "DATA\\group.dbf", "Data\\GROUP.dbt", "NODIR\\address.dbf"};
  std::vector<std::pair<dev_t, ino_t>> alone;
  for (const std::string& name : names) {
    std::string linux_path;
    struct stat info;
    bool looked = false;
    if (resolve_and_look(name, &linux_path, &info, &looked) == 0 && looked) alone.emplace_back(info.st_dev, info.st_ino);
  }
  std::vector<std::pair<dev_t, ino_t>> together;
  for (const struct stat& info : look_at_all(names)) together.emplace_back(info.st_dev, info.st_ino);
  EXPECT_EQ(together, alone);
  EXPECT_GE(alone.size(), 6u) << "the directory holds what the names find";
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
    const char* found;
  };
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
    ScratchDir inner;
    for (const char* d : c.directories) make_directory(d);
    for (const char* f : c.files) write_file(f, std::string(f));
    std::string linux_path;
    EXPECT_EQ(resolve_dos_path(c.dos_path, &linux_path), c.code);
    EXPECT_EQ(linux_path, c.found);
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

// Another process, where the contract's tests use a second Files in this
// one.
TEST_F(LinuxFilesTest, AFileInUseIsASharingViolationToAnotherProcess) {
  write_file("t.dbf", std::string("x"));
  FileHandle first = kNoFile;
  ASSERT_EQ(files_.open_exclusive("t.dbf", &first), 0);
  pid_t child = ::fork();
  if (child == 0) {
    LinuxFiles other;
    FileHandle h = kNoFile;
    ::_exit(other.open_exclusive("t.dbf", &h));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 32);
  files_.close(first);
}

// The temporary indexes and the sort's run file are the user's alone, under
// any umask, and a stale file replaced keeps none of its own mode.
TEST_F(LinuxFilesTest, FilesOfTheRunAreTheUsersAloneWhateverTheUmask) {
  struct UmaskZero {
    mode_t saved = ::umask(0);
    ~UmaskZero() { ::umask(saved); }
  } umask_zero;
  write_file("stale.fdx", std::string("stale"));
  ::chmod("stale.fdx", 0666);
  struct Case {
    const char* title;
    std::function<int()> make;
  };
  const std::vector<Case> cases = {
      {"a new index", [this] {
         FileHandle f = kNoFile;
         return files_.create("new.fdx", &f) == 0 ? f : -1;
       }},
      {"a stale index replaced", [this] {
         FileHandle f = kNoFile;
         return files_.create("stale.fdx", &f) == 0 ? f : -1;
       }},
      {"the run file", [this] {
         FileHandle f = kNoFile;
         return files_.create_nameless(&f) == 0 ? f : -1;
       }},
      {"the run file under a name removed at once",
       [] { return create_nameless_file(".", NamelessForm::kUnlinked); }},
  };
  for (const Case& c : cases) {
    const int fd = c.make();
    ASSERT_GE(fd, 0) << c.title;
    struct stat info;
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << c.title;
    EXPECT_EQ(files_.close(fd), 0);
  }
}

// What may lie at the name of a file the program creates, besides a stale
// file of its own: none of it is followed, written through, removed or read.
struct InPlace {
  const char* title;
  std::function<void()> make;  // puts it at "t.fdx"
};

const std::vector<InPlace>& things_in_place() {
  static const std::vector<InPlace> cases = {
      {"a symbolic link to a file", [] { ::symlink("target", "t.fdx"); }},
      {"a symbolic link to a directory", [] { ::symlink("elsewhere", "t.fdx"); }},
      {"a dangling symbolic link", [] { ::symlink("nowhere", "t.fdx"); }},
      {"a hard link to another file", [] { ::link("target", "t.fdx"); }},
      {"a hard link to a file elsewhere", [] { ::link("elsewhere/deep", "t.fdx"); }},
      {"a directory", [] { make_directory("t.fdx"); }},
      {"a FIFO", [] { ::mkfifo("t.fdx", 0666); }},
      {"a socket",
       [] {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, "t.fdx");
         ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
         ::close(s);
       }},
  };
  return cases;
}

TEST_F(LinuxFilesTest, CreateAndOpenCreatedRefuseEveryOtherThingInPlace) {
  for (const InPlace& c : things_in_place()) {
    SCOPED_TRACE(c.title);
    std::filesystem::remove_all("t.fdx");
    std::filesystem::remove_all("elsewhere");
    write_file("target", std::string("QTR_INDEX_01 a stale index"));
    make_directory("elsewhere");
    write_file("elsewhere/deep", std::string("config"));
    c.make();
    struct stat before;
    ASSERT_EQ(::lstat("t.fdx", &before), 0);
    FileHandle f = kNoFile;
    EXPECT_EQ(files_.create("t.fdx", &f), dos::kAccessDenied);
    EXPECT_EQ(files_.open_created("t.fdx", &f), dos::kAccessDenied);
    EXPECT_EQ(files_.open_created("T.FDX", &f), dos::kAccessDenied);
    struct stat after;
    ASSERT_EQ(::lstat("t.fdx", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "left in its place";
    EXPECT_EQ(text_of("target"), "QTR_INDEX_01 a stale index");
    EXPECT_EQ(text_of("elsewhere/deep"), "config");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("elsewhere"),
                            std::filesystem::directory_iterator()), 1);
  }
}

// A create under a descriptor limit that leaves none for the file makes
// nothing: the failure is the limit's, and nothing of that name is left.
TEST_F(LinuxFilesTest, ACreateWithoutADescriptorLeftLeavesNoFile) {
  // One create in full first: whatever the calls do once in a process (the
  // sanitizers' type checks, which need a descriptor) is done before the
  // limit.
  FileHandle f = kNoFile;
  ASSERT_EQ(files_.create("first.fdx", &f), 0);
  ASSERT_EQ(files_.close(f), 0);
  ASSERT_EQ(files_.erase("first.fdx"), 0);
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlimit limited{static_cast<rlim_t>(lowest), saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
  const int code = files_.create("t.fdx", &f);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(code, dos::kTooManyOpenFiles);
  EXPECT_FALSE(file_exists("t.fdx"));
  EXPECT_EQ(files_.open_created("t.fdx", &f), dos::kFileNotFound);
}

// A file the program makes keeps its descriptor from its creation to the
// erasure of its name: opened again, it is that descriptor, after one look
// at the name; closed, it stays open; erased, it goes. It is made under its
// name as spelt: another spelling is another file, left as it is.
TEST_F(LinuxFilesTest, ACreatedFileIsKeptOpenFromItsCreationToItsErasure) {
  write_file("TEMP0000.FDX", std::string("another spelling"));
  FileHandle made = kNoFile;
  ASSERT_EQ(files_.create("temp0000.fdx", &made), 0);
  std::size_t written = 0;
  ASSERT_EQ(files_.write_at(made, 0, "index", 5, &written), 0);
  ASSERT_EQ(files_.close(made), 0);
  EXPECT_EQ(::fcntl(made, F_GETFD), FD_CLOEXEC) << "still open, not inherited";
  FileHandle again = kNoFile;
  ASSERT_EQ(files_.open_created("temp0000.fdx", &again), 0);
  EXPECT_EQ(again, made);
  FileHandle twice = kNoFile;
  EXPECT_EQ(files_.open_created("TEMP0000.fdx", &twice), dos::kSharingViolation) << "held by the program";
  ASSERT_EQ(files_.close(again), 0);
  ASSERT_EQ(files_.erase("temp0000.fdx"), 0);
  EXPECT_EQ(::fcntl(made, F_GETFD), -1) << "closed with its name";
  EXPECT_FALSE(file_exists("temp0000.fdx"));
  EXPECT_EQ(text_of("TEMP0000.FDX"), "another spelling");
  // Erased while the program holds it: its own close closes it.
  ASSERT_EQ(files_.create("temp0001.fdx", &made), 0);
  ASSERT_EQ(files_.erase("temp0001.fdx"), 0);
  EXPECT_EQ(::fcntl(made, F_GETFD), FD_CLOEXEC);
  ASSERT_EQ(files_.close(made), 0);
  EXPECT_EQ(::fcntl(made, F_GETFD), -1);
}

TEST_F(LinuxFilesTest, NamelessFilesHaveNoNameAndHoldWhatIsWritten) {
  struct Case {
    const char* title;
    std::function<int()> make;
  };
  const std::vector<Case> cases = {
      {"through Files", [this] {
         FileHandle f = kNoFile;
         return files_.create_nameless(&f) == 0 ? f : -1;
       }},
      {"under a name removed at once", [] { return create_nameless_file(".", NamelessForm::kUnlinked); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const int fd = c.make();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator());
    struct stat info;
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(info.st_nlink, 0u);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    std::size_t written = 0;
    ASSERT_EQ(files_.write_at(fd, 8192, "runs", 4, &written), 0);
    ASSERT_EQ(written, 4u);
    files_.release_range(fd, 0, 8192);
    char bytes[4] = {};
    std::size_t got = 0;
    ASSERT_EQ(files_.read_at(fd, 8192, bytes, 4, &got), 0);
    EXPECT_EQ(std::string(bytes, got), "runs");
    EXPECT_EQ(files_.close(fd), 0);
  }
}

TEST_F(LinuxFilesTest, OnlyOrdinaryFilesExist) {
  make_directory("address.dbf");
  ::mkfifo("group.dbf", 0666);
  ::symlink("nowhere", "config.dbf");
  EXPECT_FALSE(files_.regular_file_exists("address.dbf"));
  EXPECT_FALSE(files_.regular_file_exists("group.dbf"));
  EXPECT_FALSE(files_.regular_file_exists("config.dbf"));
  FileHandle f = kNoFile;
  EXPECT_EQ(files_.open_exclusive("group.dbf", &f), 5);  // a FIFO is refused, never waited on
}

TEST_F(LinuxFilesTest, FaultyDoubleFailsTheChosenCallAndShortensWrites) {
  FaultyFiles faulty(files_);
  FileHandle f = kNoFile;
  faulty.fail_call(FileCall::kCreate, 2, 4);
  ASSERT_EQ(faulty.create("a.fdx", &f), 0);
  FileHandle g = kNoFile;
  EXPECT_EQ(faulty.create("b.fdx", &g), 4);
  EXPECT_FALSE(file_exists("b.fdx"));
  faulty.short_write(1, 2);
  std::size_t written = 0;
  EXPECT_EQ(faulty.write_at(f, 0, "abcd", 4, &written), 0);
  EXPECT_EQ(written, 2u);
  faulty.fail_any_call(1, 30);
  char c;
  std::size_t got = 9;
  EXPECT_EQ(faulty.read_at(f, 0, &c, 1, &got), 30);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(faulty.calls(FileCall::kCreate), 2u);
  EXPECT_EQ(faulty.total_calls(), 4u);
  faulty.close(f);
}

}  // namespace
}  // namespace tamsk::testing
