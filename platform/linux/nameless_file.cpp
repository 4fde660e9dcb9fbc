#include "platform/linux/nameless_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tamsk {
namespace {

int create_unlinked(const char* directory) {
  std::string pattern = std::string(directory) + "/tamsk_XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat own;
  struct stat named;
  if (::fstat(fd, &own) != 0 || ::lstat(pattern.c_str(), &named) != 0 ||
      own.st_dev != named.st_dev || own.st_ino != named.st_ino) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  if (::unlink(pattern.c_str()) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

int create_nameless_file(const char* directory, NamelessForm form) {
  if (form == NamelessForm::kAny) {
    // O_EXCL: the file can never be given a name later either.
    const int fd = ::open(directory, O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Kernels and file systems without O_TMPFILE answer with one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return -1;
  }
  return create_unlinked(directory);
}

}  // namespace tamsk
