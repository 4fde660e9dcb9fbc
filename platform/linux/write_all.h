// Writing every byte to a descriptor, for the console and the terminal.
#pragma once

#include <cstddef>

namespace tamsk {

// Writes all n bytes with write(2), going on after a partial write or an
// interruption, and waiting for room on a descriptor set not to block; gives
// up on any other failure (a reader gone included: SIGPIPE is ignored), and
// on an interruption by an ending that a hold keeps waiting (ending_held.h).
// True when every byte was written.
bool write_all(int fd, const char* bytes, std::size_t n);

}  // namespace tamsk
