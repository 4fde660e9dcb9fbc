/*
 * Turns a Win32 error number into a DOS one in two ways: a code from 1 to 255 is passed through,
 * and any other is first sorted into a FailureCause, from which dos_error_of picks the number for
 * the operation at hand. The test for a full disk stands apart and takes the raw Win32 code, so a
 * caller can ask it before converting.
 */
#include "platform/windows/windows_errors.h"

#include <windows.h>

namespace tamsk {
namespace {

// The Win32 codes above 255 that file calls meet, by their numbers (older
// headers lack some of the names).
constexpr std::uint32_t kDirectoryName = 267;         // ERROR_DIRECTORY
constexpr std::uint32_t kDeletePending = 303;         // ERROR_DELETE_PENDING
constexpr std::uint32_t kDeviceHardwareError = 483;   // ERROR_DEVICE_HARDWARE_ERROR
constexpr std::uint32_t kStoppedOnLink = 681;         // ERROR_STOPPED_ON_SYMLINK
constexpr std::uint32_t kElevationRequired = 740;     // ERROR_ELEVATION_REQUIRED
constexpr std::uint32_t kIoDevice = 1117;             // ERROR_IO_DEVICE
constexpr std::uint32_t kDeviceNotConnected = 1167;   // ERROR_DEVICE_NOT_CONNECTED
constexpr std::uint32_t kUserMappedFile = 1224;       // ERROR_USER_MAPPED_FILE
constexpr std::uint32_t kDiskQuotaExceeded = 1295;    // ERROR_DISK_QUOTA_EXCEEDED
constexpr std::uint32_t kPrivilegeNotHeld = 1314;     // ERROR_PRIVILEGE_NOT_HELD
constexpr std::uint32_t kFileCorrupt = 1392;          // ERROR_FILE_CORRUPT
constexpr std::uint32_t kDiskCorrupt = 1393;          // ERROR_DISK_CORRUPT
constexpr std::uint32_t kNoSystemResources = 1450;    // ERROR_NO_SYSTEM_RESOURCES
constexpr std::uint32_t kCommitmentLimit = 1455;      // ERROR_COMMITMENT_LIMIT; 1451 to 1454 are
                                                      // the other resource quotas
constexpr std::uint32_t kCannotAccessFile = 1920;     // ERROR_CANT_ACCESS_FILE
constexpr std::uint32_t kCannotResolveName = 1921;    // ERROR_CANT_RESOLVE_FILENAME

FailureCause cause_above_255(std::uint32_t code) {
  // The range takes in codes that have no name here: 1453 gives kNoMemory, while 1456 falls to the
  // default.
  if (code >= kNoSystemResources && code <= kCommitmentLimit) return FailureCause::kNoMemory;
  switch (code) {
    case kDirectoryName:
      return FailureCause::kPathNotFound;
    case kDeletePending:
    case kStoppedOnLink:
    case kElevationRequired:
    case kPrivilegeNotHeld:
    case kCannotAccessFile:
    case kCannotResolveName:
      return FailureCause::kAccessDenied;
    case kUserMappedFile:  // mapped by another program
      return FailureCause::kInUse;
    case kDeviceHardwareError:
    case kIoDevice:
    case kDeviceNotConnected:
    case kFileCorrupt:
    case kDiskCorrupt:
      return FailureCause::kDeviceFault;
    case kDiskQuotaExceeded:
      return FailureCause::kDiskFull;
    default:
      return FailureCause::kOther;
  }
}

}  // namespace

int dos_error_from_win32(std::uint32_t code, FileOperation operation) {
  // Code 0 fails this test as well, and cause_above_255 gives kOther for it; 1224 gives kInUse.
  if (code >= 1 && code <= 255) return static_cast<int>(code);
  return dos_error_of(cause_above_255(code), operation);
}

bool win32_disk_full(std::uint32_t code) {
  // WindowsFiles::write_at asks this of the raw code and then reports the bytes written so far
  // without an error. The quota code has to be named as well, being neither of the two disk codes.
  return code == ERROR_HANDLE_DISK_FULL || code == ERROR_DISK_FULL || code == kDiskQuotaExceeded;
}

}  // namespace tamsk
