// Finds the file that a DOS path names: components split at '\', each
// matched in its directory by the first of its spellings that leads on. The
// rules are the same on every platform; the platform answers what lies at a
// path and which names a directory holds (DirectoryLookup).
#pragma once

#include <string>
#include <vector>

namespace tamsk {

// What the resolver asks of the file system. Paths are the platform's own,
// built with join().
class DirectoryLookup {
 public:
  enum class Kind { kNothing, kRegularFile, kDirectory, kOther };

  // What lies at `path`, links followed: kNothing when nothing is there or
  // a link leads nowhere.
  virtual Kind kind_of(const std::string& path) = 0;
  // True when an entry of that name is there at all, a dangling link
  // included.
  virtual bool entry_exists(const std::string& path) = 0;
  // The names of the entries of `directory` ("" is the current one); empty
  // when it cannot be read. *limit receives the code when a limit of the
  // process or the system stopped the reading (limit_code, dos_errors.h),
  // and stays 0 otherwise.
  virtual std::vector<std::string> entry_names(const std::string& directory, int* limit) = 0;
  // The path of `name` inside `directory` ("" is the current one).
  virtual std::string join(const std::string& directory, const std::string& name) = 0;
  // True when a path's first component, followed by more, names a root
  // (it is empty: the path starts with a separator; or it names a drive),
  // which *root receives as a directory to join names to.
  virtual bool names_root(const std::string& first_component, std::string* root) = 0;

 protected:
  ~DirectoryLookup() = default;
};

// Resolves `dos_path` to a path of the platform. The spellings of a component
// are the exact one, then every other entry of its directory that matches
// without regard to ASCII case, in byte order of the entries' names. The path
// found is the first, in that order component by component, that leads to a
// regular file (links followed): a component that leads nowhere (not a
// directory where one is needed, or a directory in which the rest of the
// path leads nowhere; not a regular file at the end) gives way to its next
// spelling. '/' separates components as '\' does, so that tests and tools
// may name files by their native paths.
//
// When no spelling leads to a regular file, the path goes along the first
// spelling of each directory component that is a directory, and ends at the
// first spelling of the last component that exists, whatever it is, so that
// the caller meets it and refuses it (0). A directory component without any
// directory spelling is 3. A last component without any spelling keeps its
// spelling as written and the return value is 2, so that a caller creating
// the file can still use *native_path. A directory that a limit of the
// process or the system kept from being read ends the resolution with that
// limit's code (4 too many open files, 8 no memory): what it holds is not
// known.
int resolve_dos_path(const std::string& dos_path, DirectoryLookup& lookup, std::string* native_path);

// The same through the platform's own lookup (linux/, windows/).
int resolve_dos_path(const std::string& dos_path, std::string* native_path);

// The key of a DOS path under which a file the program creates is kept: one
// spelling for every spelling of the same name (ASCII lower case, '\' for
// '/').
std::string dos_path_key(const std::string& dos_path);

}  // namespace tamsk
