// The process-wide state of the console and process services, in one place
// that start-up sets up and a test can reset.
#pragma once

#include <cstddef>
#include <memory>

#include "console/close_list.h"
#include "console/memory_pool.h"
#include "platform/terminal.h"

namespace tamsk {

struct ProcessState {
  bool report_under_way = false;  // set by the first run-time error, never cleared
  CloseList close_list;
  std::unique_ptr<MemoryPool> pool;
  int stack_in_use = 0;  // bytes of the logical stack taken by guarded frames
  CursorShape saved_cursor_shape;
};

ProcessState& process_state();

// REQUIRES: the pool has been set up (start_up, or reset_process_state).
MemoryPool& memory_pool();

// Starts over with a clear error flag, an empty close list and a new pool of
// `pool_capacity` bytes.
void reset_process_state(std::size_t pool_capacity = MemoryPool::kDefaultCapacity);

}  // namespace tamsk
