// The causes of Linux errno values, for the DOS error codes of file calls
// (dos_errors.h).
#pragma once

#include "platform/dos_errors.h"

namespace tamsk {

// The DOS error code for errno `error` met during an operation of that kind.
// ENOSPC and EDQUOT on a write are a full disk, which callers treat as a short
// write before they get here.
int dos_error_from_errno(int error, FileOperation operation);

}  // namespace tamsk
