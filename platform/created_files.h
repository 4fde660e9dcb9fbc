// The files this run has created by name and not yet erased (the temporary
// indexes), kept where a signal handler can erase them. The sort's runs have
// no name and need none of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamsk {

// The program creates two files by name; the rest is room to spare. Names
// are those the program gives, short and relative to the current directory,
// which the program never changes.
inline constexpr std::size_t kCreatedFileSlots = 16;
inline constexpr std::size_t kCreatedFileNameMax = 255;

// Notes the file just created under `linux_path` and open on `fd`, by its
// device and inode. A longer name, a file fstat cannot see or a full table
// leaves it unnoted (a signal then leaves it behind).
void note_created_file(const std::string& linux_path, int fd);

// The file of this device and inode has been erased: it is no longer noted.
void forget_created_file(std::uint64_t device, std::uint64_t inode);

// Unlinks every noted name that still is the noted file: a regular file of
// the same device and inode, looked at without following a link. A name
// that another file has taken since stays as it is. Async-signal-safe; the
// notes are kept, so a second call finds the names gone.
void erase_created_files();

// Forgets every note without erasing anything, so a test starts afresh.
void forget_all_created_files();

// How many files are noted now.
std::size_t created_files_noted();

}  // namespace tamsk
