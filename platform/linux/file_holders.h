// Finds the other holders of an open file: processes that have it open or
// mapped without taking any lock, as a DOS emulator running Velmor does.
// LinuxFiles refuses such a file as in use (linux_files.cpp).
#pragma once

#include <signal.h>

#include "platform/file_identity.h"

namespace tamsk {

// The signal a lease's break is noticed by (F_SETSIG), in place of SIGIO,
// which would end the process: handled while a table is held under a lease
// (write_lease.h), and ignored by default.
inline constexpr int kLeaseBreakSignal = SIGURG;

enum class LeaseAnswer {
  kNoOtherOpen,  // a write lease was granted (and given back at once)
  kOtherOpen,    // refused: some other open file description exists
  kUnavailable,  // no lease can be taken here (another owner's file without
                 // the capability, a file system without leases, leases off)
};

// Asks the kernel for a write lease on `fd` (open for writing), which it
// grants only while no other open file description of the file exists, in
// any process, this one included, and no mapping of one. A granted lease is
// given back before this returns; an open elsewhere that meets it waits only
// for that moment, and its break notice is a signal that is ignored unless
// handled (kLeaseBreakSignal), never one that ends the process.
LeaseAnswer probe_write_lease(int fd);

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

// Whether any other process holds the file open on `fd` open or mapped, by
// the lease where one can be taken, else by /proc: 0 when none does, 32
// when one does, a limit's code when the look could not be made. This
// process's own descriptors and mappings never count.
int other_holders(int fd, const FileIdentity& file);
// The same, given what a request for a write lease on `fd` answered.
int other_holders(LeaseAnswer answer, int fd, const FileIdentity& file);

}  // namespace tamsk
