// The console's part of the process-wide state: the report flag, the close
// list, the memory pool, the logical stack and the saved cursor shape, which
// start_up sets up once. Every part the program keeps and the one reset of
// them all are listed in app/process_reset.h.
#pragma once

#include <cstddef>
#include <memory>

#include "console/close_list.h"
#include "console/memory_pool.h"
#include "platform/terminal.h"

namespace tamsk {

class FileCallNotes;

struct ProcessState {
  bool report_under_way = false;  // set by the first run-time error, never cleared
  CloseList close_list;
  std::unique_ptr<MemoryPool> pool;
  int stack_in_use = 0;  // bytes of the logical stack taken by guarded frames
  CursorShape saved_cursor_shape;
  // What the run's file calls were on, for a report's explanation; set by
  // start_up, none in tests that do not set it.
  const FileCallNotes* file_notes = nullptr;
};

ProcessState& process_state();

// REQUIRES: the pool has been set up (start_up, or reset_process_state).
MemoryPool& memory_pool();

// Starts over with a clear error flag, an empty close list and a new pool of
// `pool_capacity` bytes: start_up's set-up, and this layer's part of
// reset_process.
void reset_process_state(std::size_t pool_capacity = MemoryPool::kDefaultCapacity);

}  // namespace tamsk
