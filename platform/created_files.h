// The files this run has created by name and not yet erased (the temporary
// indexes), kept where the clean-up of an ending run can erase them: a
// signal handler on Linux, the console control handler on Windows. The
// sort's runs have no name and need none of this.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file_identity.h"

namespace tamsk {

// The program creates two files by name; the rest is room to spare. Names
// are those the program gives, short and relative to the current directory,
// which the program never changes.
inline constexpr std::size_t kCreatedFileSlots = 16;
inline constexpr std::size_t kCreatedFileNameMax = 255;

// Notes the file just created under `native_path`. A longer name or a full
// table leaves it unnoted (an ending run then leaves it behind).
void note_created_file(const std::string& native_path, const FileIdentity& identity);

// The file of this identity has been erased: it is no longer noted.
void forget_created_file(const FileIdentity& identity);

// Erases every noted file whose name still is the noted file; a name that
// another file has taken since stays as it is; then removes the noted
// directory where nothing is left in it. The notes are kept, so a second
// call finds the names gone. Safe in the clean-up of an ending run
// (async-signal-safe on Linux); each platform defines it (linux/, windows/).
void erase_created_files();

// Calls `erase_one` with the name and identity of every noted file, in slot
// order, for the platform's erase_created_files. Async-signal-safe when
// `erase_one` is; a note made or forgotten meanwhile by the code that a
// signal interrupted is seen whole or not at all.
void for_each_created_file(void (*erase_one)(const char* native_path, const FileIdentity& identity));

// Notes the private directory that the run makes its files in
// (Files::make_private_directory): erase_created_files removes it after the
// files noted, once they are gone. One at a time; a longer name stays
// unnoted.
void note_created_directory(const std::string& native_path);
// The private directory is gone: no longer noted.
void forget_created_directory();
// Calls `remove` with the noted directory, when there is one. Safe in the
// clean-up when `remove` is.
void for_created_directory(void (*remove)(const char* native_path));

// Forgets every note without erasing anything, so a test starts afresh.
void forget_all_created_files();

// How many files are noted now.
std::size_t created_files_noted();

// A create and its note are made under EndingHeld (ending_held.h), and the
// Windows clean-up, on a thread of its own, erases under it: the clean-up
// then never meets a file made and not yet noted, and nothing is made while
// it runs. A Linux handler runs with the ending signals held already.

}  // namespace tamsk
