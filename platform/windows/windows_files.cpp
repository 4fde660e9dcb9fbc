#include "platform/windows/windows_files.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>

#include "platform/created_files.h"
#include "platform/ending_held.h"
#include "platform/dos_path.h"
#include "platform/windows/file_facts.h"
#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_text.h"

namespace tamsk {
namespace {

// Reads and writes go in pieces a DWORD can count.
constexpr std::size_t kLargestPiece = std::size_t{1} << 30;

int last_error(FileOperation operation) { return dos_error_from_win32(::GetLastError(), operation); }

HANDLE handle_of(void* handle) { return static_cast<HANDLE>(handle); }

// Puts the file pointer at `offset`. Reads and writes go through the file
// pointer rather than an offset of their own: one thread uses each handle,
// and under wine an offset of their own costs a round trip to its server.
bool seek(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER place;
  place.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(file, place, nullptr, FILE_BEGIN) != 0;
}

// A file the program makes stands alone: a regular file, not a link, with no
// other name, and writable.
bool stands_alone(const HandleFacts& facts) {
  return facts.regular() && !facts.link() && facts.links == 1 && !facts.read_only();
}

// Marks the file open on `file` for deletion when its last handle closes.
bool mark_for_deletion(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Removes the stale file at `path` unless it is in use, read-only, a link or
// not the program's kind of file.
int remove_stale(const std::wstring& path) {
  const HANDLE stale = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, not_inherited(),
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                     nullptr);
  if (stale == INVALID_HANDLE_VALUE) return last_error(FileOperation::kOpen);
  HandleFacts facts;
  int code = dos::kOk;
  if (!facts_of(stale, &facts) || !stands_alone(facts)) {
    code = dos::kAccessDenied;
  } else if (!mark_for_deletion(stale)) {
    code = last_error(FileOperation::kOther);
  }
  ::CloseHandle(stale);
  return code;
}

// Removes the name of the file open on `file` at once, where the file system
// can (POSIX semantics, on NTFS since Windows 10): the file then lives on
// through its handle alone. Elsewhere its name stays until it is closed.
void hide_name(HANDLE file) {
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // FileDispositionInfoEx
  constexpr DWORD kDelete = 0x1;
  constexpr DWORD kPosixSemantics = 0x2;
  struct {
    DWORD flags;
  } disposition{kDelete | kPosixSemantics};
  ::SetFileInformationByHandle(file, kDispositionInfoEx, &disposition, sizeof disposition);
}

// The directory that holds `native_path`.
std::string directory_of(const std::string& native_path) {
  const std::size_t separator = native_path.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  // A root ("\\", "C:\\") keeps its separator.
  if (separator == 0 || native_path[separator - 1] == ':') return native_path.substr(0, separator + 1);
  return native_path.substr(0, separator);
}

// What a failed flush means: a file or directory the system cannot flush
// is passed over.
int flush_error() {
  const DWORD error = ::GetLastError();
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) return dos::kOk;
  return dos_error_from_win32(error, FileOperation::kSync);
}

// A name for a nameless file that no other run of the program uses: the
// process id, a count and the clock.
std::wstring fresh_name(unsigned attempt, const wchar_t* prefix = L"tamsk_", const wchar_t* suffix = L".tmp") {
  static unsigned count = 0;
  wchar_t name[64];
  ::wsprintfW(name, L"%ls%lx_%x_%lx%ls", prefix, ::GetCurrentProcessId(), count++ + attempt,
              static_cast<unsigned long>(::GetTickCount()), suffix);
  return name;
}

// The longest temporary directory taken for the private directory: its path
// and an index name behind it stay within an index declaration's 87
// characters.
constexpr std::size_t kPrivateDirectoryBaseMax = 50;

// Deletes every file in the directory `path` and the directory; what still
// has a handle open goes when that closes.
void remove_directory_with_files(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::DeleteFileW((path + L"\\" + entry.cFileName).c_str());
      }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(path.c_str());
}

// The watch's state of a file from its facts; the last-write time counts
// 100 ns from 1601.
WatchedState watched_state_of(const HandleFacts& facts) {
  constexpr std::uint64_t kTicksPerSecond = 10000000;
  WatchedState state;
  state.size = facts.size;
  state.modified_seconds = static_cast<std::int64_t>(facts.last_write / kTicksPerSecond);
  state.modified_nanoseconds = static_cast<std::int64_t>(facts.last_write % kTicksPerSecond) * 100;
  state.links = facts.links;
  return state;
}

void let_go_of_hold(NameRecord::Hold hold) { ::CloseHandle(reinterpret_cast<HANDLE>(hold)); }

}  // namespace

WindowsFiles::WindowsFiles(bool others_may_read)
    : table_share_(others_may_read ? FILE_SHARE_READ : 0u), names_(let_go_of_hold) {}

WindowsFiles::~WindowsFiles() = default;

FileHandle WindowsFiles::add(void* handle) {
  const FileHandle file = next_handle_++;
  open_[file] = handle;
  return file;
}

void* WindowsFiles::find(FileHandle file) const {
  const auto found = open_.find(file);
  return found == open_.end() ? nullptr : found->second;
}

int WindowsFiles::open_exclusive(const std::string& path, FileHandle* file) {
  return open_table(path, true, file);
}

int WindowsFiles::open_for_reading(const std::string& path, FileHandle* file) {
  return open_table(path, false, file);
}

int WindowsFiles::open_table(const std::string& path, bool for_writing, FileHandle* file) {
  std::string native;
  const int found = resolve_dos_path(path, &native);
  if (found != dos::kOk) return found;
  const std::wstring name = wide_text(native);
  // Anything but a regular file is refused before it is opened for use:
  // opening a device may wait or act.
  const HANDLE probe = open_for_facts(name, false);
  if (probe == INVALID_HANDLE_VALUE) return last_error(FileOperation::kOpen);
  HandleFacts looked;
  const bool known = facts_of(probe, &looked);
  ::CloseHandle(probe);
  if (!known || !looked.regular() || (for_writing && looked.read_only())) return dos::kAccessDenied;
  const DWORD access = for_writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const HANDLE handle =
      ::CreateFileW(name.c_str(), access, table_share_, not_inherited(), OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error(FileOperation::kOpen);
  HandleFacts facts;
  if (!facts_of(handle, &facts) || !facts.regular() || (for_writing && facts.read_only()) ||
      !(facts.identity == looked.identity)) {
    ::CloseHandle(handle);
    return dos::kAccessDenied;
  }
  *file = add(handle);
  if (!for_writing) read_only_.insert(*file);
  watch_.watch(*file, facts.identity, watched_state_of(facts), false);
  return dos::kOk;
}

int WindowsFiles::create(const std::string& path, FileHandle* file) {
  std::string native;
  const int found = resolve_dos_path(path, &native);
  if (found != dos::kOk && found != dos::kFileNotFound) return found;
  // The clean-up of an ending run either finds the new file noted or runs
  // before it is made.
  EndingHeld ending_held;
  names_.create_begins(path);
  const std::wstring name = wide_text(native);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) != 0) {
      return dos::kAccessDenied;
    }
    const int removed = remove_stale(name);
    if (removed != dos::kOk) return removed;
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return last_error(FileOperation::kOpen);
  }
  const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                      not_inherited(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Something put in that place since the stale file went is not replaced.
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return dos::kAccessDenied;
    return dos_error_from_win32(error, FileOperation::kOpen);
  }
  HandleFacts facts;
  const HANDLE held = open_for_facts(name, true);
  HandleFacts named;
  if (!facts_of(handle, &facts) || held == INVALID_HANDLE_VALUE || !facts_of(held, &named) ||
      !(named.identity == facts.identity)) {
    // Not made as asked, or the name changed hands in the moment since.
    const int code = held == INVALID_HANDLE_VALUE ? last_error(FileOperation::kOther) : dos::kAccessDenied;
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    mark_for_deletion(handle);
    ::CloseHandle(handle);
    return code;
  }
  // The name is held by a handle for its attributes alone, which refuses
  // no other open: NTFS counts each reuse of a file index in its upper bits,
  // but wine's index is the host's inode number, which a new file may get
  // again once the last handle of the old is gone.
  names_.made(path, native, facts.identity, reinterpret_cast<NameRecord::Hold>(held));
  *file = add(handle);
  return dos::kOk;
}

int WindowsFiles::open_created(const std::string& path, FileHandle* file) {
  std::string native;
  const int found = resolve_dos_path(path, &native);
  if (found != dos::kOk) return found;
  const HANDLE handle =
      ::CreateFileW(wide_text(native).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, not_inherited(),
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error(FileOperation::kOpen);
  HandleFacts facts;
  if (!facts_of(handle, &facts) || !stands_alone(facts) || !names_.may_open_created(path, facts.identity)) {
    ::CloseHandle(handle);
    return dos::kAccessDenied;
  }
  *file = add(handle);
  return dos::kOk;
}

int WindowsFiles::create_nameless(FileHandle* file) {
  constexpr unsigned kAttempts = 100;
  const std::wstring directory = private_directory_.empty() ? L"" : wide_text(private_directory_) + L"\\";
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    const HANDLE handle = ::CreateFileW(
        (directory + fresh_name(attempt)).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, not_inherited(), CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return last_error(FileOperation::kOpen);
    }
    hide_name(handle);
    DWORD returned = 0;
    // Where the file system has sparse files, released ranges give their
    // clusters back; elsewhere they stay, which only costs space.
    ::DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    *file = add(handle);
    return dos::kOk;
  }
  return dos::kAccessDenied;
}

int WindowsFiles::read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
                          std::size_t* got) {
  *got = 0;
  const HANDLE handle = handle_of(find(file));
  if (handle == nullptr) return dos::kInvalidHandle;
  std::size_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  if (n > 0 && !seek(handle, offset)) return last_error(FileOperation::kRead);
  while (done < n) {
    DWORD read = 0;
    const DWORD piece = static_cast<DWORD>(std::min(n - done, kLargestPiece));
    if (!::ReadFile(handle, bytes + done, piece, &read, nullptr)) {
      *got = done;
      return last_error(FileOperation::kRead);
    }
    if (read == 0) break;
    done += read;
  }
  *got = done;
  return dos::kOk;
}

int WindowsFiles::write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
                           std::size_t* written) {
  *written = 0;
  const HANDLE handle = handle_of(find(file));
  if (handle == nullptr) return dos::kInvalidHandle;
  if (read_only_.count(file) != 0) return dos::kAccessDenied;
  if (watch_.before_write(file) != dos::kOk) return dos::kSharingViolation;
  std::size_t done = 0;
  int code = dos::kOk;
  const auto* bytes = static_cast<const char*>(buffer);
  if (n > 0 && !seek(handle, offset)) return last_error(FileOperation::kWrite);
  while (done < n) {
    DWORD wrote = 0;
    const DWORD piece = static_cast<DWORD>(std::min(n - done, kLargestPiece));
    if (!::WriteFile(handle, bytes + done, piece, &wrote, nullptr)) {
      const DWORD error = ::GetLastError();
      // A full disk is a short write, not an error.
      if (!win32_disk_full(error)) code = dos_error_from_win32(error, FileOperation::kWrite);
      break;
    }
    if (wrote == 0) break;
    done += wrote;
  }
  *written = done;
  watch_.after_write(file, offset, done);
  return code;
}

int WindowsFiles::begin_whole_write(FileHandle file) { return watch_.begin_whole_write(file); }

void WindowsFiles::end_whole_write(FileHandle file) { watch_.end_whole_write(file); }

int WindowsFiles::check_write_limit(FileHandle, std::uint64_t) { return dos::kOk; }

int WindowsFiles::file_size(FileHandle file, std::uint64_t* size) {
  const HANDLE handle = handle_of(find(file));
  if (handle == nullptr) return dos::kInvalidHandle;
  LARGE_INTEGER bytes;
  if (!::GetFileSizeEx(handle, &bytes)) return last_error(FileOperation::kOther);
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return dos::kOk;
}

void WindowsFiles::release_range(FileHandle file, std::uint64_t offset, std::uint64_t length) {
  const HANDLE handle = handle_of(find(file));
  if (handle == nullptr || length == 0) return;
  FILE_ZERO_DATA_INFORMATION range{};
  range.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
  range.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(offset + length);
  DWORD returned = 0;
  ::DeviceIoControl(handle, FSCTL_SET_ZERO_DATA, &range, sizeof range, nullptr, 0, &returned, nullptr);
}

int WindowsFiles::check_unchanged(FileHandle file, const std::string& path) {
  return watch_.check_unchanged(file, path);
}

bool WindowsFiles::state_of(FileHandle file, bool with_time, WatchedState* state) {
  const HANDLE handle = handle_of(find(file));
  HandleFacts facts;
  if (handle == nullptr || !facts_of(handle, &facts, false)) return false;
  *state = watched_state_of(facts);
  if (!with_time) state->modified_seconds = state->modified_nanoseconds = 0;
  return true;
}

bool WindowsFiles::identity_at(const std::string& dos_path, FileIdentity* identity) {
  std::string native;
  if (resolve_dos_path(dos_path, &native) != dos::kOk) return false;
  const HANDLE named = open_for_facts(wide_text(native), false);
  if (named == INVALID_HANDLE_VALUE) return false;
  HandleFacts facts;
  const bool known = facts_of(named, &facts);
  ::CloseHandle(named);
  if (known) *identity = facts.identity;
  return known;
}

int WindowsFiles::held_elsewhere(FileHandle, const FileIdentity&) { return dos::kOk; }

bool WindowsFiles::guard_broken(FileHandle, bool) { return true; }

int WindowsFiles::sync(FileHandle file) {
  const HANDLE handle = handle_of(find(file));
  if (handle == nullptr) return dos::kInvalidHandle;
  if (::FlushFileBuffers(handle)) return dos::kOk;
  return flush_error();
}

int WindowsFiles::sync_directory(const std::string& path) {
  std::string directory = names_.erased_from(path);
  if (directory.empty()) {
    std::string native;
    const int found = resolve_dos_path(path, &native);
    if (found != dos::kOk && found != dos::kFileNotFound) return found;
    directory = directory_of(native);
  }
  const HANDLE handle = ::CreateFileW(wide_text(directory).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, not_inherited(),
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return dos::kOk;
  const int code = ::FlushFileBuffers(handle) ? dos::kOk : flush_error();
  ::CloseHandle(handle);
  // A directory handle that may not be flushed is as one that cannot be.
  return code == dos::kAccessDenied ? dos::kOk : code;
}

int WindowsFiles::close(FileHandle file) {
  const auto found = open_.find(file);
  if (found == open_.end()) return dos::kInvalidHandle;
  const HANDLE handle = handle_of(found->second);
  open_.erase(found);
  read_only_.erase(file);
  watch_.forget(file);
  if (!::CloseHandle(handle)) return last_error(FileOperation::kOther);
  return dos::kOk;
}

int WindowsFiles::erase(const std::string& path) {
  std::string native;
  const int found = resolve_dos_path(path, &native);
  if (found != dos::kOk) return found;
  const std::wstring name = wide_text(native);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error(FileOperation::kOther);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return dos::kAccessDenied;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return dos::kAccessDenied;
  }
  const HANDLE handle = open_for_facts(name, true, DELETE);
  if (handle == INVALID_HANDLE_VALUE) return last_error(FileOperation::kOther);
  HandleFacts facts;
  int code = dos::kOk;
  if (!facts_of(handle, &facts)) {
    code = last_error(FileOperation::kOther);
  } else if (facts.directory()) {
    code = dos::kAccessDenied;
  } else if (!mark_for_deletion(handle)) {
    code = last_error(FileOperation::kOther);
  }
  ::CloseHandle(handle);
  if (code != dos::kOk) return code;
  names_.erased(path, directory_of(native), facts.identity);
  return dos::kOk;
}

int WindowsFiles::make_private_directory(std::string* directory) {
  if (!private_directory_.empty()) {
    *directory = private_directory_;
    return dos::kOk;
  }
  wchar_t temporary[MAX_PATH + 1];
  wchar_t short_form[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, temporary);
  if (n == 0 || n > MAX_PATH) return last_error(FileOperation::kOpen);
  n = ::GetShortPathNameW(temporary, short_form, MAX_PATH + 1);
  const std::wstring base = n > 0 && n <= MAX_PATH ? short_form : temporary;
  if (base.size() > kPrivateDirectoryBaseMax) return dos::kAccessDenied;
  constexpr unsigned kAttempts = 100;
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    const std::wstring path = base + fresh_name(attempt, L"tamsk-", L"");
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
      if (::GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return last_error(FileOperation::kOpen);
    }
    private_directory_ = narrow_text(path.c_str());
    note_created_directory(private_directory_);
    *directory = private_directory_;
    return dos::kOk;
  }
  return dos::kAccessDenied;
}

void WindowsFiles::remove_private_directory() {
  if (private_directory_.empty()) return;
  names_.forget_under(private_directory_);
  remove_directory_with_files(wide_text(private_directory_));
  forget_created_directory();
  private_directory_.clear();
}

bool WindowsFiles::regular_file_exists(const std::string& path) {
  std::string native;
  if (resolve_dos_path(path, &native) != dos::kOk) return false;
  const HANDLE handle = open_for_facts(wide_text(native), false);
  if (handle == INVALID_HANDLE_VALUE) return false;
  HandleFacts facts;
  const bool regular = facts_of(handle, &facts, false) && facts.regular();
  ::CloseHandle(handle);
  return regular;
}

Date WindowsFiles::today() {
  SYSTEMTIME local;
  ::GetLocalTime(&local);
  return Date{local.wYear, local.wMonth, local.wDay};
}

}  // namespace tamsk
