/*
 * Sorts an errno value into a failure cause, which dos_error_of turns into a DOS code together
 * with the operation. The global errno is not read here, so callers pass its value before another
 * call can change it.
 */
#include "platform/linux/linux_errors.h"

#include <cerrno>

namespace tamsk {
namespace {

FailureCause cause_of(int error) {
  switch (error) {
    case ENOENT:
      return FailureCause::kNotFound;
    case ENOTDIR:
      return FailureCause::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return FailureCause::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
    case EISDIR:
    case ETXTBSY:
      return FailureCause::kAccessDenied;
    case EBADF:
      return FailureCause::kInvalidHandle;
    case ENOMEM:
      return FailureCause::kNoMemory;
    // EWOULDBLOCK has the same value on Linux, so a non-blocking open held up by another process's
    // lease lands here.
    case EAGAIN:
      return FailureCause::kInUse;
    case EIO:
      return FailureCause::kDeviceFault;
    case ENOSPC:
    case EDQUOT:
      return FailureCause::kDiskFull;
    default:
      return FailureCause::kOther;
  }
}

}  // namespace

int dos_error_from_errno(int error, FileOperation operation) {
  return dos_error_of(cause_of(error), operation);
}

}  // namespace tamsk
