// DOS paths resolved on Linux with what the resolution saw of the file it
// ends at, so that a caller needs no second look at the name.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace tamsk {

// resolve_dos_path (dos_path.h) through the Linux lookup. When it ends at
// a path that exists (0), *info receives its stat (links followed) and
// *looked is true: the resolver's own look where it made one at that very
// path, else one more stat. *looked is false otherwise.
int resolve_and_look(const std::string& dos_path, std::string* linux_path, struct stat* info, bool* looked);

// The stat of every file that one of `dos_paths` resolves to (as
// resolve_dos_path resolves it), for many names of which most are missing:
// each directory is read once for all of them, and a name missing from its
// directory costs no look of its own.
std::vector<struct stat> look_at_all(const std::vector<std::string>& dos_paths);

}  // namespace tamsk
