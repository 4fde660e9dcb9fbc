// A child process that holds a file the way another program would: open
// without any lock (as a DOS emulator does), read-only, under an fcntl or an
// open-file-description lock, under flock, or only mapped. For the tests of
// what counts as a file in use.
#pragma once

#include <string>
#include <vector>

namespace tamsk::testing {

enum class HoldKind {
  kOpenWithoutLock,  // open for reading and writing, nothing locked
  kReadOnly,         // open for reading only
  kFcntlLock,        // a process-owned write lock (F_SETLK)
  kDescriptionLock,  // an open-file-description write lock (F_OFD_SETLK)
  kFlock,            // flock(LOCK_EX)
  kMapped,           // mapped, the descriptor closed again
};

struct HoldCase {
  HoldKind kind;
  const char* title;
};
// Every kind, with a title for test traces.
const std::vector<HoldCase>& every_hold_kind();

// Holds `path` from a child process for the life of the object. The
// constructor waits (at most 10 s) until the child holds it; the destructor
// lets it go and reaps it (killing it after 10 s).
class FileHolder {
 public:
  FileHolder(const std::string& path, HoldKind kind);
  ~FileHolder();
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  // True once the child holds the file as asked.
  bool holding() const { return holding_; }

 private:
  int child_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

}  // namespace tamsk::testing
