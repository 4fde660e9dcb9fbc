// The mapping from Linux errno values to the DOS error codes of file calls.
#pragma once

namespace tamsk {

enum class FileOperation { kOpen, kRead, kWrite, kOther };

// The DOS error code for errno `error` met during an operation of that kind.
// ENOSPC and EDQUOT on a write are a full disk, which callers treat as a short
// write before they get here.
int dos_error_from_errno(int error, FileOperation operation);

}  // namespace tamsk
