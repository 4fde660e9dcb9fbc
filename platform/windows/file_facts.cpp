/*
 * Queries an open handle in up to three steps, the costly identity last, and opens paths for such
 * queries.
 */
#include "platform/windows/file_facts.h"

namespace tamsk {

bool facts_of(HANDLE file, HandleFacts* facts, bool with_identity) {
  *facts = HandleFacts{};
  facts->on_disk = ::GetFileType(file) == FILE_TYPE_DISK;
  // A console or pipe counts as success with the other facts left at their defaults, so callers
  // test regular() as well as the result.
  if (!facts->on_disk) return true;
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  facts->size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  facts->last_write = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
  facts->links = standard.NumberOfLinks;
  facts->attributes = basic.FileAttributes;
  if (!with_identity) return true;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return false;
  facts->identity.volume = info.dwVolumeSerialNumber;
  // Widened before the shift, which a 32-bit value could not take: high 2 and low 16 give
  // 0x200000010.
  facts->identity.file_number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

HANDLE open_for_facts(const std::wstring& path, bool at_link, DWORD extra_access) {
  // CreateFileW refuses to open a directory without backup semantics.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (at_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | extra_access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, not_inherited(),
                       OPEN_EXISTING, flags, nullptr);
}

SECURITY_ATTRIBUTES* not_inherited() {
  // One static object serves every call, so callers must not change it.
  static SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  return &attributes;
}

}  // namespace tamsk
