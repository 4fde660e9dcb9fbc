/*
 * Brings the layers' shared state back to a fresh start, from indexes through tables and
 * declarations to process state and created files.
 */
#include "console/process_state.h"
#include "index/key_index.h"
#include "platform/created_files.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {

void reset_all_layers(std::size_t pool_capacity) {
  reset_index_layer();
  reset_table_layer();
  reset_declarations();
  reset_process_state(pool_capacity);
  forget_all_created_files();
}

}  // namespace tamsk::testing
