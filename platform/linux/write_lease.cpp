#include "platform/linux/write_lease.h"

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/dos_errors.h"
#include "platform/linux/file_holders.h"
#include "platform/platform.h"

namespace tamsk {
namespace {

// The signal a lease's break is noticed by (F_SETSIG), in place of SIGIO,
// which would end the process: handled while a table is held under a lease,
// and ignored by default.
constexpr int kLeaseBreakSignal = SIGURG;

// The program holds few tables at once; a table beyond these is watched
// without a lease.
constexpr int kLeaseSlots = 16;

// A slot is filled by the program's own flow and read by the notice's
// handler that may interrupt it: `fd` is set last and cleared first.
struct Slot {
  std::atomic<int> fd{-1};
  std::atomic<bool> broken{false};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

Slot g_slots[kLeaseSlots];

// Gives back the lease of every slot whose lease is being broken (the
// kernel then reports it as no longer a write lease), noting the break
// first. An intact lease is left as it is, whatever the notice was for.
// Async-signal-safe.
void give_back_broken_leases() {
  for (Slot& slot : g_slots) {
    const int fd = slot.fd.load();
    if (fd < 0 || ::fcntl(fd, F_GETLEASE) == F_WRLCK) continue;
    slot.broken.store(true);
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  }
}

void on_lease_break(int) {
  const int saved_errno = errno;
  give_back_broken_leases();
  errno = saved_errno;
}

// The notice's handler, installed once before the first lease, whatever
// the process was started with: the signal handled, and not held back (a
// notice never handled would let the kernel end the lease by itself, after
// the other program has waited the lease-break time, unnoticed). SA_RESTART:
// a call the notice interrupts (an open of this very process that broke the
// lease) goes on.
bool handler_installed() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_lease_break;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t notice;
    sigemptyset(&notice);
    sigaddset(&notice, kLeaseBreakSignal);
    return ::sigaction(kLeaseBreakSignal, &action, nullptr) == 0 &&
           ::sigprocmask(SIG_UNBLOCK, &notice, nullptr) == 0;
  }();
  return installed;
}

// Asks the kernel for a write lease on `fd`, its break noticed by
// kLeaseBreakSignal: granted, or why not.
LeaseAnswer ask_for_write_lease(int fd) {
  // A lease broken by an open elsewhere sends SIGIO unless told otherwise,
  // and SIGIO ends a process that does not handle it.
  if (::fcntl(fd, F_SETSIG, kLeaseBreakSignal) != 0) return LeaseAnswer::kUnavailable;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return LeaseAnswer::kNoOtherOpen;
  return errno == EAGAIN ? LeaseAnswer::kOtherOpen : LeaseAnswer::kUnavailable;
}

}  // namespace

LeaseAnswer probe_write_lease(int fd) {
  const LeaseAnswer answer = ask_for_write_lease(fd);
  if (answer == LeaseAnswer::kNoOtherOpen) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return answer;
}

LeaseAnswer hold_write_lease(int fd, LeaseSlot* slot) {
  *slot = kNoLease;
  Slot* free_slot = nullptr;
  for (Slot& candidate : g_slots) {
    if (candidate.fd.load() < 0) {
      free_slot = &candidate;
      break;
    }
  }
  // Without a slot or a handler no break could be handled: only the answer.
  if (free_slot == nullptr || !handler_installed()) return probe_write_lease(fd);
  const LeaseAnswer answer = ask_for_write_lease(fd);
  if (answer != LeaseAnswer::kNoOtherOpen) return answer;
  free_slot->broken.store(false);
  free_slot->fd.store(fd);
  const LeaseSlot taken = static_cast<LeaseSlot>(free_slot - g_slots);
  // A break between the grant and the slot's filling found no slot to give
  // back: it is handled here.
  if (write_lease_lost(taken)) {
    release_write_lease(taken);
    return LeaseAnswer::kOtherOpen;
  }
  *slot = taken;
  return LeaseAnswer::kNoOtherOpen;
}

int held_by_another_process(int fd, const FileIdentity& file, LeaseSlot* keep_lease) {
  const LeaseAnswer answer = keep_lease != nullptr ? hold_write_lease(fd, keep_lease) : probe_write_lease(fd);
  int limit = dos::kOk;
  switch (answer) {
    case LeaseAnswer::kNoOtherOpen:
      return dos::kOk;
    case LeaseAnswer::kOtherOpen:
      // Refused for an open elsewhere, unless this process's own descriptor
      // stands in the way: then /proc tells whether another one does too.
      if (!this_process_holds_other(fd, file, &limit)) return limit != dos::kOk ? limit : dos::kSharingViolation;
      break;
    case LeaseAnswer::kUnavailable:
      break;
  }
  // A holder found counts whatever else could not be read.
  if (other_process_holds(file, &limit)) return dos::kSharingViolation;
  return limit;
}

bool write_lease_broken(LeaseSlot slot) { return g_slots[slot].broken.load(); }

bool write_lease_lost(LeaseSlot slot) {
  if (write_lease_broken(slot)) return true;
  const int fd = g_slots[slot].fd.load();
  if (::fcntl(fd, F_GETLEASE) == F_WRLCK) return false;
  give_back_broken_leases();
  return true;
}

void forget_write_lease(LeaseSlot slot) { g_slots[slot].fd.store(-1); }

void release_write_lease(LeaseSlot slot) {
  Slot& held = g_slots[slot];
  const int fd = held.fd.exchange(-1);
  if (fd >= 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

void forget_all_write_leases() {
  for (Slot& slot : g_slots) {
    const int fd = slot.fd.exchange(-1);
    if (fd >= 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    slot.broken.store(false);
  }
}

}  // namespace tamsk
