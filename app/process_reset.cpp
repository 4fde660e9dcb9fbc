#include "app/process_reset.h"

#include "console/process_state.h"
#include "index/index_build.h"
#include "index/key_index.h"
#include "platform/created_files.h"
#include "platform/platform.h"
#include "table/declarations.h"
#include "table/table.h"

namespace tamsk {

void reset_process(std::size_t pool_capacity) {
  // The indexes and tables first: they give their blocks back to the pool
  // that is about to go.
  reset_index_layer();
  reset_table_layer();
  reset_declarations();
  set_build_phase_mark(nullptr);
  reset_process_state(pool_capacity);
  forget_all_created_files();
  forget_all_write_leases();
}

}  // namespace tamsk
