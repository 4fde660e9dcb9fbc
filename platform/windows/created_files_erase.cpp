// Erasing the noted created files from the console control handler: each is
// opened by its name (it was made to allow that), and marked for deletion
// through that handle only when it is still the noted file.
#include <windows.h>

#include "platform/created_files.h"
#include "platform/windows/file_facts.h"

namespace tamsk {
namespace {

void erase_if_still_noted(const char* native_path, const FileIdentity& identity) {
  wchar_t name[kCreatedFileNameMax + 1];
  // No allocation here: the program's thread may hold the heap.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, native_path, -1, name, kCreatedFileNameMax + 1);
  if (n <= 0) return;
  const HANDLE file = ::CreateFileW(name, DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, not_inherited(),
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  HandleFacts facts;
  if (facts_of(file, &facts) && facts.regular() && !facts.link() && facts.identity == identity) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  }
  ::CloseHandle(file);
}

// RemoveDirectoryW refuses a directory that still holds a file; one whose
// file is marked for deletion goes once the file's last handle closes.
void remove_if_empty(const char* native_path) {
  wchar_t name[kCreatedFileNameMax + 1];
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, native_path, -1, name, kCreatedFileNameMax + 1);
  if (n > 0) ::RemoveDirectoryW(name);
}

}  // namespace

void erase_created_files() {
  for_each_created_file(erase_if_still_noted);
  for_created_directory(remove_if_empty);
}

}  // namespace tamsk
