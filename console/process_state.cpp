/*
 * Holds the console's state in one object, made on first use, and resets it for a new run.
 */
#include "console/process_state.h"

namespace tamsk {

ProcessState& process_state() {
  static ProcessState state;
  return state;
}

MemoryPool& memory_pool() { return *process_state().pool; }

void reset_process_state(std::size_t pool_capacity) {
  ProcessState& state = process_state();
  state.report_under_way = false;
  state.close_list = CloseList{};
  // Freeing the old pool first avoids holding two arenas at once.
  state.pool.reset();
  state.pool = std::make_unique<MemoryPool>(pool_capacity);
  state.stack_in_use = 0;
  state.saved_cursor_shape = CursorShape{};
  state.file_notes = nullptr;
}

}  // namespace tamsk
