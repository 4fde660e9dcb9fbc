// Finds the Linux file that a DOS path names: components split at '\', each
// matched in its directory by the first of its spellings that leads on.
#pragma once

#include <string>

namespace tamsk {

// Resolves `dos_path` to a Linux path. The spellings of a component are the
// exact one, then every other entry of its directory that matches without
// regard to ASCII case, in byte order of the entries' names. The path found
// is the first, in that order component by component, that leads to a
// regular file (links followed): a component that leads nowhere (not a
// directory where one is needed, or a directory in which the rest of the
// path leads nowhere; not a regular file at the end) gives way to its next
// spelling.
//
// When no spelling leads to a regular file, the path goes along the first
// spelling of each directory component that is a directory, and ends at the
// first spelling of the last component that exists, whatever it is, so that
// the caller meets it and refuses it (0). A directory component without any
// directory spelling is 3. A last component without any spelling keeps its
// spelling as written and the return value is 2, so that a caller creating
// the file can still use *linux_path.
int resolve_dos_path(const std::string& dos_path, std::string* linux_path);

}  // namespace tamsk
