// Finds the Linux file that a DOS path names: components split at '\', each
// matched exactly in its directory first, else without regard to ASCII case.
#pragma once

#include <string>

namespace tamsk {

// Resolves `dos_path` to a Linux path. Every directory component must exist
// (else 3, or 2 when the path has a single component). The last component is
// resolved like the others when it exists; when it does not, the result keeps
// it as written and the return value is 2, so that a caller creating the file
// can still use *linux_path.
int resolve_dos_path(const std::string& dos_path, std::string* linux_path);

}  // namespace tamsk
