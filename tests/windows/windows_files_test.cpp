// The Windows file services: DOS error codes, exclusive use by share mode 0,
// the read-only attribute, links where the program creates a file, files
// opened again only when they are the created ones, nameless files, erasing,
// the watch for changes, and the clean-up of an ending run.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/created_files.h"
#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_files.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

TEST(WindowsErrors, CodesUpTo255AreKeptAndTheOthersMapped) {
  struct Case {
    std::uint32_t code;
    FileOperation operation;
    int dos;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, FileOperation::kOpen, 2},  {ERROR_PATH_NOT_FOUND, FileOperation::kOpen, 3},
      {ERROR_TOO_MANY_OPEN_FILES, FileOperation::kOpen, 4}, {ERROR_ACCESS_DENIED, FileOperation::kOpen, 5},
      {ERROR_INVALID_HANDLE, FileOperation::kRead, 6},  {ERROR_NOT_ENOUGH_MEMORY, FileOperation::kOpen, 8},
      {ERROR_WRITE_FAULT, FileOperation::kWrite, 29},   {ERROR_READ_FAULT, FileOperation::kRead, 30},
      {ERROR_SHARING_VIOLATION, FileOperation::kOpen, 32}, {ERROR_LOCK_VIOLATION, FileOperation::kRead, 33},
      {ERROR_INVALID_PARAMETER, FileOperation::kOther, 87}, {ERROR_INVALID_NAME, FileOperation::kOpen, 123},
      {267, FileOperation::kOpen, 3},                   {303, FileOperation::kOther, 5},
      {1224, FileOperation::kWrite, 32},                {1117, FileOperation::kRead, 30},
      {1117, FileOperation::kWrite, 29},                {1117, FileOperation::kOpen, 31},
      {1450, FileOperation::kOpen, 8},                  {1455, FileOperation::kOpen, 8},
      {1314, FileOperation::kOpen, 5},                  {1295, FileOperation::kOpen, 31},
      {5000, FileOperation::kOpen, 31},                 {0x80070005, FileOperation::kOpen, 31},
      {1117, FileOperation::kSync, 29},                 {1295, FileOperation::kSync, 29},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_error_from_win32(c.code, c.operation), c.dos) << c.code;
  for (std::uint32_t full : {39u, 112u, 1295u}) EXPECT_TRUE(win32_disk_full(full)) << full;
  for (std::uint32_t other : {5u, 29u, 32u}) EXPECT_FALSE(win32_disk_full(other)) << other;
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Opens `path` as another program would: for reading and writing, sharing
// what `share` allows; true when it could.
bool another_program_opens(const std::string& path, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
  const HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

std::string read_through(WindowsFiles& files, FileHandle file) {
  char bytes[64];
  std::size_t got = 0;
  EXPECT_EQ(files.read_at(file, 0, bytes, sizeof bytes, &got), 0);
  return std::string(bytes, got);
}

class WindowsFilesTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  WindowsFiles files_;
};

TEST_F(WindowsFilesTest, AFileHeldElsewhereIsInUseAndNoneCanOpenOneHeldHere) {
  write_file("t.dbf", std::string("table"));
  const HANDLE other = ::CreateFileW(L"t.dbf", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  FileHandle file = kNoFile;
  EXPECT_EQ(files_.open_exclusive("t.dbf", &file), 32) << "open for reading alone, sharing all";
  ::CloseHandle(other);

  ASSERT_EQ(files_.open_exclusive("T.DBF", &file), 0);
  EXPECT_FALSE(another_program_opens("t.dbf"));
  EXPECT_FALSE(another_program_opens("t.dbf", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  EXPECT_FALSE(std::ifstream("t.dbf").is_open());
  WindowsFiles second;
  FileHandle again = kNoFile;
  EXPECT_EQ(second.open_exclusive("t.dbf", &again), 32);
  EXPECT_FALSE(::MoveFileW(L"t.dbf", L"moved.dbf")) << "a held table cannot be renamed away";
  EXPECT_EQ(files_.close(file), 0);
  EXPECT_TRUE(another_program_opens("t.dbf"));
}

TEST_F(WindowsFilesTest, MissingFilesAndDirectoriesAndReadOnlyFiles) {
  FileHandle file = kNoFile;
  EXPECT_EQ(files_.open_exclusive("address.dbf", &file), 2);
  EXPECT_EQ(files_.open_exclusive("NODIR\\address.dbf", &file), 3);
  make_directory("data");
  EXPECT_EQ(files_.open_exclusive("DATA", &file), 5);
  EXPECT_FALSE(files_.regular_file_exists("DATA"));

  write_file("data/config.dbf", std::string("c"));
  ASSERT_TRUE(::SetFileAttributesW(L"data\\config.dbf", FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(files_.regular_file_exists("DATA\\CONFIG.DBF"));
  EXPECT_EQ(files_.open_exclusive("DATA\\config.dbf", &file), 5);
  EXPECT_EQ(files_.create("DATA\\config.dbf", &file), 5);
  EXPECT_EQ(files_.erase("DATA\\config.dbf"), 5);
  EXPECT_TRUE(file_exists("data/config.dbf"));
  ::SetFileAttributesW(L"data\\config.dbf", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFilesTest, ReadsAndWritesAtOffsetsAndWatchesOnlyForOthers) {
  write_file("t.dbf", std::string("0123456789"));
  FileHandle file = kNoFile;
  ASSERT_EQ(files_.open_exclusive("t.dbf", &file), 0);
  char bytes[8];
  std::size_t got = 0;
  EXPECT_EQ(files_.read_at(file, 7, bytes, sizeof bytes, &got), 0);
  EXPECT_EQ(std::string(bytes, got), "789") << "a read past the end stops there";
  std::size_t written = 0;
  EXPECT_EQ(files_.write_at(file, 12, "ab", 2, &written), 0);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(files_.write_at(file, 0, "X", 1, &written), 0);
  std::uint64_t size = 0;
  EXPECT_EQ(files_.file_size(file, &size), 0);
  EXPECT_EQ(size, 14u);
  // The program's own writes are no change by another program.
  EXPECT_EQ(files_.check_unchanged(file, "T.dbf"), 0);
  EXPECT_EQ(files_.close(file), 0);
  EXPECT_EQ(read_file("t.dbf"), (std::vector<std::uint8_t>{'X', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                                                            0, 0, 'a', 'b'}));
  EXPECT_EQ(files_.read_at(file, 0, bytes, 1, &got), 6) << "a closed handle";
}

TEST_F(WindowsFilesTest, CreateReplacesAStaleFileAndRefusesEveryOtherThingInPlace) {
  write_file("temp0000.fdx", std::string("stale"));
  FileHandle file = kNoFile;
  ASSERT_EQ(files_.create("TEMP0000.FDX", &file), 0);
  EXPECT_EQ(read_through(files_, file), "");
  EXPECT_FALSE(another_program_opens("temp0000.fdx"));
  EXPECT_EQ(files_.close(file), 0);

  // A second name of another file, and a directory, stay as they are.
  write_file("other.txt", std::string("someone else's"));
  ASSERT_TRUE(::CreateHardLinkW(L"temp0001.fdx", L"other.txt", nullptr));
  EXPECT_EQ(files_.create("temp0001.fdx", &file), 5);
  EXPECT_EQ(read_file("other.txt"), read_file("temp0001.fdx"));
  EXPECT_EQ(files_.open_created("temp0001.fdx", &file), 5) << "after a failed create, whatever lies there";
  make_directory("temp0002.fdx");
  EXPECT_EQ(files_.create("temp0002.fdx", &file), 5);

  // A stale file that another program holds is in use.
  write_file("temp0003.fdx", std::string("held"));
  const HANDLE other = ::CreateFileW(L"temp0003.fdx", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                     nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(files_.create("temp0003.fdx", &file), 32);
  ::CloseHandle(other);
  EXPECT_EQ(read_file("temp0003.fdx"), (std::vector<std::uint8_t>{'h', 'e', 'l', 'd'}));
}

TEST_F(WindowsFilesTest, OpenCreatedOpensOnlyTheFileCreateMade) {
  FileHandle file = kNoFile;
  EXPECT_EQ(files_.open_created("temp0000.fdx", &file), 2);
  ASSERT_EQ(files_.create("temp0000.fdx", &file), 0);
  std::size_t written = 0;
  ASSERT_EQ(files_.write_at(file, 0, "index", 5, &written), 0);
  ASSERT_EQ(files_.close(file), 0);
  ASSERT_EQ(files_.open_created("Temp0000.fdx", &file), 0);
  EXPECT_EQ(read_through(files_, file), "index");
  ASSERT_EQ(files_.close(file), 0);

  // Another file put under the name since is not the index.
  ASSERT_TRUE(::MoveFileW(L"temp0000.fdx", L"moved.fdx"));
  write_file("temp0000.fdx", std::string("index"));
  EXPECT_EQ(files_.open_created("temp0000.fdx", &file), 5);
  // Nor is a file of another name linked to it.
  ASSERT_EQ(files_.create("temp0001.fdx", &file), 0);
  ASSERT_EQ(files_.close(file), 0);
  ASSERT_TRUE(::CreateHardLinkW(L"link.fdx", L"temp0001.fdx", nullptr));
  EXPECT_EQ(files_.open_created("temp0001.fdx", &file), 5);
}

TEST_F(WindowsFilesTest, EraseRemovesTheNameLookedAt) {
  write_file("keep.txt", std::string("kept"));
  ASSERT_TRUE(::CreateHardLinkW(L"address.cdx", L"keep.txt", nullptr));
  EXPECT_EQ(files_.erase("ADDRESS.CDX"), 0);
  EXPECT_FALSE(file_exists("address.cdx"));
  EXPECT_EQ(read_file("keep.txt"), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
  EXPECT_EQ(files_.erase("address.cdx"), 2);
  make_directory("group.cdx");
  EXPECT_EQ(files_.erase("group.cdx"), 5);

  FileHandle file = kNoFile;
  write_file("t.dbf", std::string("t"));
  ASSERT_EQ(files_.open_exclusive("t.dbf", &file), 0);
  WindowsFiles other;
  EXPECT_EQ(other.erase("t.dbf"), 32);
  EXPECT_EQ(files_.close(file), 0);
}

TEST_F(WindowsFilesTest, NamelessFilesHoldWhatIsWrittenAndGoWhenClosed) {
  write_file("keep.txt", std::string("x"));
  FileHandle file = kNoFile;
  ASSERT_EQ(files_.create_nameless(&file), 0);
  std::vector<char> run(100000, 'r');
  std::size_t written = 0;
  ASSERT_EQ(files_.write_at(file, 0, run.data(), run.size(), &written), 0);
  EXPECT_EQ(written, run.size());
  files_.release_range(file, 0, 65536);
  std::vector<char> back(run.size());
  std::size_t got = 0;
  ASSERT_EQ(files_.read_at(file, 65536, back.data(), back.size(), &got), 0);
  EXPECT_EQ(got, run.size() - 65536);
  EXPECT_TRUE(std::all_of(back.begin(), back.begin() + static_cast<long>(got), [](char c) { return c == 'r'; }));
  for (const std::string& name : directory_names()) {
    if (name != "keep.txt") {
      EXPECT_FALSE(another_program_opens(name)) << name;
    }
  }
  EXPECT_EQ(files_.close(file), 0);
  EXPECT_EQ(directory_names(), std::vector<std::string>{"keep.txt"});
}

// What lies under a created file's name when the clean-up of an ending run
// comes decides whether it goes: the file itself, open or closed, or
// something put in its place since. The files go when the run's handles
// close, as they do when the process ends.
TEST_F(WindowsFilesTest, TheCleanUpErasesOnlyNamesThatStillAreTheCreatedFiles) {
  forget_all_created_files();
  {
    WindowsFiles files;
    FileHandle open_index = kNoFile;
    FileHandle closed_index = kNoFile;
    ASSERT_EQ(files.create("temp0000.fdx", &open_index), 0);
    ASSERT_EQ(files.create("temp0001.fdx", &closed_index), 0);
    ASSERT_EQ(files.close(closed_index), 0);
    FileHandle replaced = kNoFile;
    ASSERT_EQ(files.create("temp0002.fdx", &replaced), 0);
    ASSERT_EQ(files.close(replaced), 0);
    ASSERT_TRUE(::MoveFileW(L"temp0002.fdx", L"moved.fdx"));
    write_file("temp0002.fdx", std::string("someone else's"));
    EXPECT_EQ(created_files_noted(), 3u);
    erase_created_files();
    erase_created_files();  // again: nothing more is touched
    EXPECT_EQ(files.close(open_index), 0);
  }
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"moved.fdx", "temp0002.fdx"}));
  EXPECT_EQ(read_file("temp0002.fdx").size(), 14u);
  forget_all_created_files();
}

// A sync of a file written through its handle, of the directory a name was
// erased from, of the directory a path leads into; failures are codes.
TEST_F(WindowsFilesTest, SyncsAFileAndTheDirectoryOfAnErasedName) {
  make_directory("data");
  write_file("data/ADDRESS.DBF", std::string("abc"));
  write_file("data/address.cdx", std::string("stale"));
  FileHandle f = kNoFile;
  ASSERT_EQ(files_.open_exclusive("DATA\\address.dbf", &f), 0);
  std::size_t written = 0;
  ASSERT_EQ(files_.write_at(f, 1, "x", 1, &written), 0);
  EXPECT_EQ(files_.sync(f), 0);
  EXPECT_EQ(files_.close(f), 0);
  EXPECT_EQ(files_.sync(f), 6) << "a closed handle";
  ASSERT_EQ(files_.erase("DATA\\ADDRESS.CDX"), 0);
  EXPECT_EQ(files_.sync_directory("DATA\\ADDRESS.CDX"), 0);
  EXPECT_EQ(files_.sync_directory("address.dbf"), 0);
  EXPECT_EQ(files_.sync_directory("NODIR\\address.cdx"), 3);
}

TEST_F(WindowsFilesTest, TodayIsTheLocalDate) {
  SYSTEMTIME local;
  ::GetLocalTime(&local);
  const Date today = files_.today();
  EXPECT_EQ(today.year, local.wYear);
  EXPECT_EQ(today.month, local.wMonth);
  EXPECT_EQ(today.day, local.wDay);
}

}  // namespace
}  // namespace tamsk::testing
