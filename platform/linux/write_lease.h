// Write leases: the kernel grants one only while no other open file
// description of the file exists, in any process, this one included, and no
// mapping of one, and breaks it at the next open or truncation by anyone,
// which must wait until the lease is given back. A lease asked for and given
// back at once answers whether another process holds a file open
// (held_by_another_process); one held on an open table for as long as it is
// open is the guard of the table watch (file_watch.h). The break's notice is
// SIGURG (set with F_SETSIG), in place of SIGIO, which would end the
// process; it is handled here: every broken lease is noted and given back at
// once, so the other program's open goes on without waiting.
#pragma once

#include "platform/file_identity.h"

namespace tamsk {

enum class LeaseAnswer {
  kNoOtherOpen,  // a write lease was granted
  kOtherOpen,    // refused: some other open file description exists
  kUnavailable,  // no lease can be taken here (another owner's file without
                 // the capability, a file system without leases, leases off)
};

// Asks for a write lease on `fd` (open for writing) and gives a granted one
// back before this returns; an open elsewhere that meets it waits only for
// that moment, and its break notice is a signal that is ignored unless
// handled, never one that ends the process.
LeaseAnswer probe_write_lease(int fd);

// A held lease, by its slot; kNoLease when none is held.
using LeaseSlot = int;
inline constexpr LeaseSlot kNoLease = -1;

// Asks for a write lease on `fd` (open for reading and writing) and, when it
// is granted, holds it until release_write_lease: *slot receives it. The
// answer says why none was granted: another open of the file exists
// (kOtherOpen; this process's own count too), or none can be had here
// (kUnavailable). A lease broken before this returns is given back again:
// kOtherOpen. With every slot taken the lease is only probed
// (probe_write_lease): the answer, and no lease held.
LeaseAnswer hold_write_lease(int fd, LeaseSlot* slot);

// Whether any other process holds the file open on `fd` open or mapped, by
// the lease where one can be taken, else by the look through /proc
// (file_holders.h): 0 when none does, 32 when one does, a limit's code when
// the look could not be made. This process's own descriptors and mappings
// never count. With `keep_lease`, the lease is asked for with
// hold_write_lease, and *keep_lease receives the one granted (kNoLease when
// none was: the answer may still be 0); without, it is probed.
int held_by_another_process(int fd, const FileIdentity& file, LeaseSlot* keep_lease = nullptr);

// True once another open or truncation of the file broke the lease (it has
// been given back). Costs nothing: it reads what the notice's handler noted.
bool write_lease_broken(LeaseSlot slot);
// The same, and true too when the kernel no longer has the lease (a break
// not yet handled, or timed out while the process was stopped).
bool write_lease_lost(LeaseSlot slot);

// Gives the lease back and frees its slot. REQUIRES: the descriptor is still
// open.
void release_write_lease(LeaseSlot slot);
// Frees the slot of a lease whose descriptor is closed next, which gives
// the lease back with it: no call of its own. REQUIRES: the descriptor is
// closed right after, before any other lease is asked for.
void forget_write_lease(LeaseSlot slot);

// forget_all_write_leases (platform.h) gives back every lease still held and
// empties its slot, for a test.

}  // namespace tamsk
