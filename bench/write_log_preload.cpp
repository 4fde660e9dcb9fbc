// A preloaded library for comparing two builds' runs file call by file call,
// and for recording a run's write calls to replay them (bench/replay_calls.c):
//   LD_PRELOAD=libwrite_log_preload.so TAMSK_WRITE_LOG=FILE TAMSK_KEEP_INDEX=DIR tamsk
//   LD_PRELOAD=libwrite_log_preload.so TAMSK_CALL_RECORD=FILE tamsk
// With TAMSK_WRITE_LOG every positioned write is logged as one line: the
// file's name, the offset, the length and a 64-bit FNV-1a digest of the
// bytes; so are file creations and erasures. With TAMSK_KEEP_INDEX the
// temporary index files are moved into DIR instead of being erased, so that
// their bytes can be compared afterwards. With TAMSK_CALL_RECORD every write
// call that succeeds (write, pwrite, fdatasync, fsync, unlink) is recorded
// in the binary form replay_calls.h describes, with its bytes. Nothing else
// changes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/syscall.h>

#include "bench/replay_calls.h"

namespace {

// write(2) itself, past this library's own write.
ssize_t syscall_write(int fd, const void* bytes, std::size_t n) {
  return static_cast<ssize_t>(::syscall(SYS_write, fd, bytes, n));
}

std::FILE* log_file() {
  static std::FILE* file = [] {
    const char* path = std::getenv("TAMSK_WRITE_LOG");
    std::FILE* opened = path != nullptr ? std::fopen(path, "w") : nullptr;
    // Line by line: the program ends with _exit, which flushes nothing.
    if (opened != nullptr) std::setvbuf(opened, nullptr, _IOLBF, 0);
    return opened;
  }();
  return file;
}

// The path of the file behind `fd`, as /proc shows it; "?" when unknown.
std::string path_of(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return "?";
  return std::string(target, static_cast<std::size_t>(n));
}

std::string name_of(int fd) {
  const std::string path = path_of(fd);
  return path.substr(path.rfind('/') + 1);
}

std::uint64_t digest(const void* bytes, std::size_t n) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  const auto* at = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < n; ++i) hash = (hash ^ at[i]) * 0x100000001b3u;
  return hash;
}

// The recorded calls, unbuffered past each call: the program ends with
// _exit.
int record_file() {
  static int fd = [] {
    const char* path = std::getenv("TAMSK_CALL_RECORD");
    return path != nullptr ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  }();
  return fd;
}

// What the replay opens for the file behind `fd`: its path relative to the
// working directory, or one of the replay's own names.
std::string replay_name(int fd) {
  if (fd == STDOUT_FILENO) return kReplayStandardOutput;
  const std::string path = path_of(fd);
  if (path.rfind("/dev/", 0) == 0) return kReplayTerminal;
  if (path.find(" (deleted)") != std::string::npos) return kReplayNameless;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) {
    const std::string prefix = std::string(cwd) + "/";
    if (path.rfind(prefix, 0) == 0) return path.substr(prefix.size());
    if (path == cwd) return ".";
  }
  return path;
}

void record(char call, const std::string& name, std::uint64_t offset, const void* bytes, std::uint64_t n) {
  const int fd = record_file();
  if (fd < 0) return;
  ReplayCall header{};
  header.call = call;
  header.name_length = static_cast<std::uint32_t>(name.size());
  header.offset = offset;
  header.length = n;
  std::string entry(reinterpret_cast<const char*>(&header), sizeof header);
  entry += name;
  if (bytes != nullptr) entry.append(static_cast<const char*>(bytes), n);
  const char* at = entry.data();
  std::size_t left = entry.size();
  while (left > 0) {
    const ssize_t wrote = syscall_write(fd, at, left);
    if (wrote <= 0) return;
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

bool is_directory(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

template <typename Function>
Function next_symbol(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

ssize_t logged_pwrite(const char* symbol, int fd, const void* buffer, std::size_t n, off_t offset) {
  using Pwrite = ssize_t (*)(int, const void*, std::size_t, off_t);
  static Pwrite real = next_symbol<Pwrite>(symbol);
  if (std::FILE* log = log_file()) {
    std::fprintf(log, "write %s %lld %zu %016llx\n", name_of(fd).c_str(), static_cast<long long>(offset), n,
                 static_cast<unsigned long long>(digest(buffer, n)));
  }
  const ssize_t written = real(fd, buffer, n, offset);
  if (written >= 0) record(kReplayPwrite, replay_name(fd), static_cast<std::uint64_t>(offset), buffer, static_cast<std::uint64_t>(written));
  return written;
}

bool is_temporary_index(const char* path) {
  const char* base = std::strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  return std::strncmp(base, "temp000", 7) == 0 && std::strcmp(base + 8, ".fdx") == 0;
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* buffer, std::size_t n, off_t offset) {
  return logged_pwrite("pwrite", fd, buffer, n, offset);
}

ssize_t pwrite64(int fd, const void* buffer, std::size_t n, off_t offset) {
  return logged_pwrite("pwrite64", fd, buffer, n, offset);
}

int open(const char* path, int flags, ...) {
  using Open = int (*)(const char*, int, ...);
  static Open real = next_symbol<Open>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if ((flags & O_CREAT) != 0) {
    if (std::FILE* log = log_file()) std::fprintf(log, "create %s\n", path);
  }
  return real(path, flags, mode);
}

int unlink(const char* path) {
  using Unlink = int (*)(const char*);
  static Unlink real = next_symbol<Unlink>("unlink");
  if (std::FILE* log = log_file()) std::fprintf(log, "erase %s\n", path);
  const char* keep = std::getenv("TAMSK_KEEP_INDEX");
  if (keep != nullptr && is_temporary_index(path)) {
    const char* base = std::strrchr(path, '/');
    const std::string kept = std::string(keep) + "/" + (base != nullptr ? base + 1 : path);
    return rename(path, kept.c_str());
  }
  const int result = real(path);
  if (result == 0) record(kReplayUnlink, path, 0, nullptr, 0);
  return result;
}

ssize_t write(int fd, const void* buffer, std::size_t n) {
  const ssize_t written = syscall_write(fd, buffer, n);
  if (written >= 0 && fd != record_file()) record(kReplayWrite, replay_name(fd), 0, buffer, static_cast<std::uint64_t>(written));
  return written;
}

int fdatasync(int fd) {
  using Sync = int (*)(int);
  static Sync real = next_symbol<Sync>("fdatasync");
  const int result = real(fd);
  if (result == 0) record(kReplayFdatasync, replay_name(fd), 0, nullptr, 0);
  return result;
}

int fsync(int fd) {
  using Sync = int (*)(int);
  static Sync real = next_symbol<Sync>("fsync");
  const int result = real(fd);
  if (result == 0) record(is_directory(fd) ? kReplayFsyncDirectory : kReplayFsync, replay_name(fd), 0, nullptr, 0);
  return result;
}

}  // extern "C"
