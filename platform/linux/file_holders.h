// The look through /proc for the other holders of an open file: processes
// that have it open or mapped without taking any lock, as a DOS emulator
// running Velmor does. It answers where a write lease cannot, and where this
// process's own descriptor kept one from being granted
// (held_by_another_process, write_lease.h); LinuxFiles refuses a file held
// so as in use (linux_files.cpp).
#pragma once

#include <sys/stat.h>

#include "platform/file_identity.h"

namespace tamsk {

// The identity of the file `info` describes: its device and inode.
inline FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// In the looks through /proc below, *limit (when given) receives the code of
// a limit of the process or the system (limit_code, dos_errors.h: too many
// open files, no memory) that kept an entry from being read: the answer is
// then not known.

// True when this process holds `file` through a descriptor other than
// `own_fd`, or maps it.
bool this_process_holds_other(int own_fd, const FileIdentity& file, int* limit = nullptr);

// True when a process other than this one has `file` open (an entry of
// /proc/<pid>/fd) or mapped (/proc/<pid>/maps). Processes whose entries this
// process may not read (another user's, without privilege) are not seen.
bool other_process_holds(const FileIdentity& file, int* limit = nullptr);

}  // namespace tamsk
