// A preloaded library for comparing two builds' runs file call by file call:
//   LD_PRELOAD=libwrite_log_preload.so TAMSK_WRITE_LOG=FILE TAMSK_KEEP_INDEX=DIR tamsk
// With TAMSK_WRITE_LOG every positioned write is logged as one line: the
// file's name, the offset, the length and a 64-bit FNV-1a digest of the
// bytes; so are file creations and erasures. With TAMSK_KEEP_INDEX the
// temporary index files are moved into DIR instead of being erased, so that
// their bytes can be compared afterwards. Nothing else changes.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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

std::string name_of(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return "?";
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  return slash != nullptr ? slash + 1 : target;
}

std::uint64_t digest(const void* bytes, std::size_t n) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  const auto* at = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < n; ++i) hash = (hash ^ at[i]) * 0x100000001b3u;
  return hash;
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
  return real(fd, buffer, n, offset);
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
  return real(path);
}

}  // extern "C"
