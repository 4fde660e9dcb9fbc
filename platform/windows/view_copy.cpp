// Windows hands out no views of files (WindowsFiles::map_readonly), so no
// copy out of one is ever asked for; should one be, it fails and the caller
// reads the file instead.
#include "platform/view_copy.h"

namespace tamsk {

bool copy_from_view(void*, const std::uint8_t*, std::size_t) { return false; }

}  // namespace tamsk
