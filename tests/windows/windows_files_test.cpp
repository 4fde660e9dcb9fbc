// What only the Windows file services do: their DOS error codes, share mode
// 0 against other programs (which the contract's tests cannot play), and the
// clean-up of an ending run. The rest of Files is the contract's
// (platform_files_contract_test.cpp).
#include <windows.h>

#include <gtest/gtest.h>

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

TEST_F(WindowsFilesTest, NoOtherProgramCanOpenACreatedFileAndOneHeldElsewhereIsInUse) {
  FileHandle file = kNoFile;
  ASSERT_EQ(files_.create("temp0000.fdx", &file), 0);
  EXPECT_FALSE(another_program_opens("temp0000.fdx"));
  EXPECT_EQ(files_.close(file), 0);

  // A stale file that another program holds, even for reading alone, is in
  // use; so is a table another program would erase.
  write_file("temp0003.fdx", std::string("held"));
  const HANDLE other = ::CreateFileW(L"temp0003.fdx", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                     nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(files_.create("temp0003.fdx", &file), 32);
  ::CloseHandle(other);
  EXPECT_EQ(read_file("temp0003.fdx"), (std::vector<std::uint8_t>{'h', 'e', 'l', 'd'}));
  write_file("t.dbf", std::string("t"));
  ASSERT_EQ(files_.open_exclusive("t.dbf", &file), 0);
  WindowsFiles another;
  EXPECT_EQ(another.erase("t.dbf"), 32);
  EXPECT_EQ(files_.close(file), 0);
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

}  // namespace
}  // namespace tamsk::testing
