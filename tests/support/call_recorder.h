// A Files decorator that records every call it passes on: its kind, the path
// it names (for calls on a handle, the path the handle was opened under), the
// offset, the byte count, what it returned and, for a write, a digest of its
// bytes and on request the bytes themselves. Placed in front of FaultyFiles
// it sees every call in the same order and with the same numbers as the fault
// injection. The one record of a run's file calls: the tests' checks of what a
// run wrote, the crash states built from a run's writes (crash_states.h) and
// the benchmark's comparison of the scan's index reads with the lean walk's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/forwarding_files.h"

namespace tamsk::testing {

// The path recorded for the calls on a nameless file.
inline constexpr const char* kNamelessPath = "(nameless)";
// The path recorded for make_private_directory (a kCreate).
inline constexpr const char* kPrivateDirectoryPath = "(private directory)";

struct RecordedCall {
  FileCall kind;
  std::string path;          // DOS path as the program gave it; "" when unknown
  std::uint64_t offset = 0;  // read and write; check_write_limit: the end it asks about
  std::size_t bytes = 0;     // read and write: the count asked for
  std::uint64_t digest = 0;  // write: 64-bit FNV-1a of the bytes asked to be written
  // What the call returned: its DOS code (regular_file_exists: 0 when the
  // file is there, 2 when not); read and write: the bytes read or written.
  int code = 0;
  std::size_t done = 0;
  // write, while bytes are kept: the bytes written (the first `done` of them).
  std::vector<std::uint8_t> written;
};

class CallRecorder : public ForwardingFiles {
 public:
  explicit CallRecorder(Files& inner) : ForwardingFiles(inner) {}

  const std::vector<RecordedCall>& calls() const { return calls_; }
  void clear() {
    calls_.clear();
    paths_.clear();
  }
  // While off, calls pass on unrecorded; the paths of the handles opened
  // meanwhile are still followed. On at first.
  void set_recording(bool on) { recording_ = on; }
  // While not empty, only the calls that name `path`, or are made on a
  // handle opened under it, are recorded; the others cost a look-up of their
  // handle's path. Empty (every call) at first.
  void record_only(std::string path) { only_path_ = std::move(path); }
  // Whether each write keeps the bytes it wrote (RecordedCall::written). Off
  // at first.
  void keep_written_bytes(bool keep) { keep_written_ = keep; }

  int open_exclusive(const std::string& path, FileHandle* file) override;
  int open_for_reading(const std::string& path, FileHandle* file) override;
  int create(const std::string& path, FileHandle* file) override;
  int open_created(const std::string& path, FileHandle* file) override;
  int create_nameless(FileHandle* file) override;
  int make_private_directory(std::string* directory) override;
  int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) override;
  int write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
               std::size_t* written) override;
  int begin_whole_write(FileHandle file) override;
  int check_write_limit(FileHandle file, std::uint64_t end) override;
  int file_size(FileHandle file, std::uint64_t* size) override;
  int check_unchanged(FileHandle file, const std::string& path) override;
  int sync(FileHandle file) override;
  int sync_directory(const std::string& path) override;
  int close(FileHandle file) override;
  int erase(const std::string& path) override;
  bool regular_file_exists(const std::string& path) override;

 private:
  static constexpr std::size_t kNotRecorded = ~std::size_t{0};

  // Records a call before it is passed on; returns its place in calls_, or
  // kNotRecorded while recording is off.
  std::size_t note(FileCall kind, const std::string& path, std::uint64_t offset = 0, std::size_t bytes = 0);
  std::size_t note(FileCall kind, FileHandle file, std::uint64_t offset = 0, std::size_t bytes = 0);
  // Records `code` as the outcome of the call at `at`; returns it.
  int outcome(std::size_t at, int code) {
    if (at != kNotRecorded) calls_[at].code = code;
    return code;
  }
  // An open of `path` that returned `code`: its handle followed from now on
  // when it succeeded.
  int opened(std::size_t at, int code, const std::string& path, const FileHandle* file);

  std::vector<RecordedCall> calls_;
  std::map<FileHandle, std::string> paths_;
  bool recording_ = true;
  std::string only_path_;
  bool keep_written_ = false;
};

}  // namespace tamsk::testing
