#include "platform/dos_errors.h"

#include <cerrno>

#include "platform/files.h"

namespace tamsk {

int dos_error_from_errno(int error, FileOperation operation) {
  switch (error) {
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
    case EISDIR:
    case ETXTBSY:
      return dos::kAccessDenied;
    case EBADF:
      return dos::kInvalidHandle;
    case ENOMEM:
      return dos::kNoMemory;
    case EAGAIN:
      return dos::kSharingViolation;
    case EIO:
      if (operation == FileOperation::kRead) return dos::kReadFault;
      if (operation == FileOperation::kWrite) return dos::kWriteFault;
      return dos::kGeneralFailure;
    default:
      return dos::kGeneralFailure;
  }
}

}  // namespace tamsk
