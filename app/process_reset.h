// Every piece of state the program keeps for the whole process, listed by
// the layer that keeps it, and the one reset that puts all of it back as it
// is at start, for the tests and the fuzz targets, which run many programs
// in one process. The program itself never resets anything: start_up sets
// up the console's part once, and every other part starts as declared.
//
// Reset by reset_process, in this order (each part's own reset is for this
// routine alone):
//   index/key_index.cpp       every KeyIndex alive (reset_index_layer: each
//                             destroyed unwritten, its file closed, its cache
//                             blocks given back)
//   table/table.cpp           the current table and the open tables
//                             (reset_table_layer: files closed, memory given
//                             back, nothing written)
//   table/declarations.cpp    the declarations of the three tables and the
//                             two indexes: file names, bound offsets, field
//                             values (reset_declarations)
//   index/index_build.cpp     the benchmarks' phase mark (none)
//   console/process_state.h   the report flag, the close list, the memory
//                             pool (made anew at the given capacity), the
//                             logical stack in use, the saved cursor shape
//                             (reset_process_state)
//   platform/created_files.cpp  the files created by name and not yet erased
//                             (forget_all_created_files: forgotten, not
//                             erased)
//   platform/linux/write_lease.cpp  the slots of the write leases held on
//                             tables (forget_all_write_leases, platform.h:
//                             each lease still held given back, its slot
//                             emptied; Windows holds none)
// Kept for the whole process on purpose, never reset:
//   platform/platform.cpp     the Platform instance: the program fills it once
//                             (install_platform); a test puts its doubles in
//                             and the saved instance back
//                             (tests/support/process_fixture.h)
//   platform/linux/linux_platform.cpp, platform/windows/windows_platform.cpp
//                             the services install_platform makes: one of
//                             each per process; the terminal's or console's
//                             settings come back through Screen::restore at
//                             every end, so no destructor needs to run
//   platform/linux/linux_terminal.cpp, platform/windows/windows_console.cpp
//                             that at most one terminal (console) object is
//                             open: cleared when the object goes
//   platform/linux/terminal_settings.cpp, platform/windows/console_settings.cpp
//                             the settings as found, the handle they belong
//                             to and the marks the signal and control
//                             handlers set: the handlers read them at any
//                             moment, so they go with the terminal (console)
//                             object, never by a reset under it
//   platform/linux/signal_handlers.cpp, platform/windows/control_handler.cpp
//                             the signal dispositions (the kernel's) and the
//                             console control handler, set once before
//                             anything is opened, and the mark that an ending
//                             event has come
//   platform/linux/write_lease.cpp  the handler of a lease's break, installed
//                             once before the first lease is held: with
//                             every slot empty it gives nothing back
//   platform/windows/windows_files.cpp  the count that makes each nameless
//                             file's passing name unique in the process
//   platform/linux/terminal_encoding.cpp  the locale's encoding, found once:
//                             the environment it comes from is the process's
#pragma once

#include <cstddef>

#include "console/memory_pool.h"

namespace tamsk {

// Puts every part of the list above back as it is at start, with a new pool
// of `pool_capacity` bytes. Closes every file a part still holds through the
// installed Files and writes nothing. REQUIRES: platform().files is in place
// (or no table or index is open).
void reset_process(std::size_t pool_capacity = MemoryPool::kDefaultCapacity);

}  // namespace tamsk
