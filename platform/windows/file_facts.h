// What Windows tells of an open handle in one call: its identity (volume
// serial number and file index), size, last-write time, links, attributes,
// and whether it is a file on a disk at all (not a console, pipe or device).
// The Windows file services judge every file by these; the table watch
// takes its WatchedState (file_watch.h) from them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/created_files.h"

namespace tamsk {

struct HandleFacts {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::uint64_t last_write = 0;  // 100 ns units
  std::uint32_t links = 0;
  std::uint32_t attributes = 0;
  bool on_disk = false;

  bool directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  bool read_only() const { return (attributes & FILE_ATTRIBUTE_READONLY) != 0; }
  // A regular file: on a disk, not a directory.
  bool regular() const { return on_disk && !directory(); }
};

// The facts of `file`; false (GetLastError set) when they cannot be had.
// The identity only `with_identity`: it takes a look at the volume, which
// costs far more than the rest (a fraction of a millisecond under wine).
bool facts_of(HANDLE file, HandleFacts* facts, bool with_identity = true);

// Opens `path` for its attributes only (which no share mode of another
// holder refuses), a directory too, following a link unless `at_link`.
// INVALID_HANDLE_VALUE on failure, GetLastError set.
HANDLE open_for_facts(const std::wstring& path, bool at_link, DWORD extra_access = 0);

// Never inherited by child processes.
SECURITY_ATTRIBUTES* not_inherited();

}  // namespace tamsk
