/*
 * Maps the cause of a failed call to a DOS code, consulting the operation only for device faults
 * and full disks, and picks out the codes that tell of an exhausted limit.
 */
#include "platform/dos_errors.h"

#include "platform/files.h"

namespace tamsk {

int dos_error_of(FailureCause cause, FileOperation operation) {
  switch (cause) {
    case FailureCause::kNotFound:
      return dos::kFileNotFound;
    case FailureCause::kPathNotFound:
      return dos::kPathNotFound;
    case FailureCause::kTooManyOpenFiles:
      return dos::kTooManyOpenFiles;
    case FailureCause::kAccessDenied:
      return dos::kAccessDenied;
    case FailureCause::kInvalidHandle:
      return dos::kInvalidHandle;
    case FailureCause::kNoMemory:
      return dos::kNoMemory;
    case FailureCause::kInUse:
      return dos::kSharingViolation;
    case FailureCause::kDeviceFault:
      // A sync counts as a write here, so both give 29; a fault during an open gets 31.
      if (operation == FileOperation::kRead) return dos::kReadFault;
      if (operation == FileOperation::kWrite || operation == FileOperation::kSync) return dos::kWriteFault;
      return dos::kGeneralFailure;
    case FailureCause::kDiskFull:
      // The bytes a sync could not place were written: the write failed.
      if (operation == FileOperation::kSync) return dos::kWriteFault;
      break;
    case FailureCause::kOther:
      break;
  }
  return dos::kGeneralFailure;
}

int limit_code(int code) {
  // 4 and 8 come back unchanged while 32, say, becomes 0, so a nonzero result always means a
  // limit.
  return code == dos::kTooManyOpenFiles || code == dos::kNoMemory ? code : dos::kOk;
}

}  // namespace tamsk
