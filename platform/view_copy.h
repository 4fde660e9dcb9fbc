// Copying out of a read-only view of a file (Files::map_readonly). A view
// covers only bytes the file held when it was mapped; should the file be cut
// shorter afterwards (by another program: the lock is advisory), touching a
// page past its new end would end the process with a bus error. The copy
// below turns that into a failed copy instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsk {

// Copies n bytes from `source`, which lies inside a view, to `destination`.
// Returns false when a page of the source is no longer backed by the file;
// the destination then holds an unspecified part of the bytes. Any other
// bus error goes on to the handler that was in place before.
bool copy_from_view(void* destination, const std::uint8_t* source, std::size_t n);

}  // namespace tamsk
