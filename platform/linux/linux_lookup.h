// DOS paths resolved on Linux with what the resolution saw of the file it
// ends at, so that a caller needs no second look at the name.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tamsk {

// resolve_dos_path (dos_path.h) through the Linux lookup. When it ends at
// a path that exists (0), *info receives its stat (links followed) and
// *looked is true: the resolver's own look where it made one at that very
// path, else one more stat. *looked is false otherwise.
int resolve_and_look(const std::string& dos_path, std::string* linux_path, struct stat* info, bool* looked);

}  // namespace tamsk
