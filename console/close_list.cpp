/*
 * Keeps a fixed table of close routines with their objects, so that everything still open can be
 * closed in one call. A null routine marks a free slot, and the slot index from add is the handle
 * for remove. The free functions at the end work on the list held in the process state.
 */
#include "console/close_list.h"

#include "console/process_state.h"
#include "console/run_time_error.h"

namespace tamsk {

int CloseList::add(CloseRoutine routine, void* object) {
  for (int i = 0; i < kEntries; ++i) {
    if (entries_[i].routine == nullptr) {
      entries_[i] = Entry{routine, object};
      return i;
    }
  }
  run_time_error(err::kCloseListFull);
  return -1;
}

// Ignores indexes out of range, including the -1 of a failed add.
void CloseList::remove(int entry) {
  if (entry < 0 || entry >= kEntries) return;
  entries_[entry] = Entry{};
}

void CloseList::check_not_listed(const void* object) const {
  for (const Entry& entry : entries_) {
    if (entry.routine != nullptr && entry.object == object) {
      run_time_error(err::kAlreadyOpen);
      return;
    }
  }
}

void CloseList::close_all() {
  for (int i = 0; i < kEntries; ++i) {
    // Copied because the routine may remove or replace its own entry while it runs.
    Entry entry = entries_[i];
    if (entry.routine == nullptr) continue;
    entry.routine(entry.object);
    // A close routine that failed along its failure path may have left its
    // entry behind; it is not called twice.
    if (entries_[i].routine == entry.routine && entries_[i].object == entry.object) {
      entries_[i] = Entry{};
    }
  }
}

int CloseList::entries_in_use() const {
  int n = 0;
  for (const Entry& entry : entries_) n += entry.routine != nullptr;
  return n;
}

int add_to_close_list(CloseRoutine routine, void* object) {
  return process_state().close_list.add(routine, object);
}
void remove_from_close_list(int entry) { process_state().close_list.remove(entry); }
void check_not_listed(const void* object) { process_state().close_list.check_not_listed(object); }
void close_all() { process_state().close_list.close_all(); }

}  // namespace tamsk
