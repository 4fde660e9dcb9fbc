// Write leases held on open tables for as long as they are open, as the
// guard of the table watch (file_watch.h): the kernel grants one only while
// no other open file description of the file exists, in any process, and
// breaks it at the next open or truncation by anyone, which must wait until
// the lease is given back. The break's notice (SIGURG, set with F_SETSIG) is
// handled here: every broken lease is noted and given back at once, so the
// other program's open goes on without waiting.
#pragma once

#include "platform/linux/file_holders.h"

namespace tamsk {

// A held lease, by its slot; kNoLease when none is held.
using LeaseSlot = int;
inline constexpr LeaseSlot kNoLease = -1;

// Asks for a write lease on `fd` (open for reading and writing) and, when it
// is granted, holds it until release_write_lease: *slot receives it. The
// answer says why none was granted: another open of the file exists
// (kOtherOpen; this process's own count too), or none can be had here
// (kUnavailable: another user's file without the capability, a file system
// without leases, leases turned off). A lease broken before this returns is
// given back again: kOtherOpen. With every slot taken the lease is only
// probed (probe_write_lease): the answer, and no lease held.
LeaseAnswer hold_write_lease(int fd, LeaseSlot* slot);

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

}  // namespace tamsk
