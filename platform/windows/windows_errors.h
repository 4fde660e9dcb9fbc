// The DOS error codes of Win32 error codes (GetLastError), for file calls
// (dos_errors.h).
#pragma once

#include <cstdint>

#include "platform/dos_errors.h"

namespace tamsk {

// Win32 codes from 1 to 255 are the DOS codes themselves and are kept as
// they are; the few above 255 that file calls meet are mapped by their
// cause, and any other is 31. A full disk on a write (39, 112, or a disk
// quota) is a short write, which callers handle before they get here.
int dos_error_from_win32(std::uint32_t code, FileOperation operation);

// True when `code` says the disk or the user's quota is full.
bool win32_disk_full(std::uint32_t code);

}  // namespace tamsk
