// The process's standard descriptors, made safe before anything is opened.
#pragma once

namespace tamsk {

// Opens each of descriptors 0, 1 and 2 that the process was started without:
// on /dev/null (0 for reading, 1 and 2 for writing), or, where no character
// device can be had under that name, on the end of a pipe that gives end of
// input (0) or refuses every write (1, 2). So no file the program opens later
// can get one of them, and nothing it prints can reach a table.
// Returns false when a descriptor stays closed (no file handle to be had);
// the caller must then open nothing. Descriptors already open are left alone.
// REQUIRES: nothing has been opened by the program yet.
bool open_standard_descriptors();

}  // namespace tamsk
