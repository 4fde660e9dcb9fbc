// The rules by which a failed call of the operating system becomes the DOS
// error code of a file call, the same on every platform. Each platform names
// the cause of its own failures (linux/linux_errors.h,
// windows/windows_errors.h); the code follows from the cause here.
#pragma once

namespace tamsk {

// kSync: putting what was written on the disk, the last step of a write.
enum class FileOperation { kOpen, kRead, kWrite, kSync, kOther };

// What a failure was, in the terms of the rules.
enum class FailureCause {
  kNotFound,          // 2
  kPathNotFound,      // 3
  kTooManyOpenFiles,  // 4
  kAccessDenied,      // 5: no right, read-only, not a file of the kind asked
  kInvalidHandle,     // 6
  kNoMemory,          // 8
  kInUse,             // 32: held by another program
  kDeviceFault,       // 30 on a read, 29 on a write or a sync, 31 otherwise
  kDiskFull,          // on a write a short write, never a code (callers
                      // handle it first); 29 on a sync, 31 elsewhere
  kOther,             // 31
};

// The DOS error code of a failure of that cause during that operation.
int dos_error_of(FailureCause cause, FileOperation operation);

// `code` when it says a limit of the process or the system stopped the call
// (4 too many open files, 8 no memory), which no other look can get past;
// 0 for any other code.
int limit_code(int code);

}  // namespace tamsk
