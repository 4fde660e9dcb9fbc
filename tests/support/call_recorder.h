// A Files decorator that records every call it passes on: its kind, the path
// it names (for calls on a handle, the path the handle was opened under), the
// offset and the byte count. Placed in front of FaultyFiles it sees every
// call in the same order and with the same numbers as the fault injection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tamsk::testing {

// The path recorded for the calls on a nameless file.
inline constexpr const char* kNamelessPath = "(nameless)";

struct RecordedCall {
  FileCall kind;
  std::string path;         // DOS path as the program gave it; "" when unknown
  std::uint64_t offset = 0;  // read and write
  std::size_t bytes = 0;     // read and write: the count asked for
  std::uint64_t digest = 0;  // write: 64-bit FNV-1a of the bytes asked to be written
};

class CallRecorder : public Files {
 public:
  explicit CallRecorder(Files& inner) : inner_(inner) {}

  const std::vector<RecordedCall>& calls() const { return calls_; }
  void clear() {
    calls_.clear();
    paths_.clear();
  }

  int open_exclusive(const std::string& path, FileHandle* file) override;
  int open_for_reading(const std::string& path, FileHandle* file) override;
  int create(const std::string& path, FileHandle* file) override;
  int open_created(const std::string& path, FileHandle* file) override;
  int create_nameless(FileHandle* file) override;
  int make_private_directory(std::string* directory) override {
    note(FileCall::kCreate, "(private directory)");
    return inner_.make_private_directory(directory);
  }
  void remove_private_directory() override { inner_.remove_private_directory(); }
  int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
              std::size_t* got) override;
  int write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
               std::size_t* written) override;
  int begin_whole_write(FileHandle file) override;
  void end_whole_write(FileHandle file) override { inner_.end_whole_write(file); }
  int check_write_limit(FileHandle file, std::uint64_t end) override;
  int file_size(FileHandle file, std::uint64_t* size) override;
  void release_range(FileHandle file, std::uint64_t offset, std::uint64_t length) override {
    inner_.release_range(file, offset, length);
  }
  int check_unchanged(FileHandle file, const std::string& path) override;
  int sync(FileHandle file) override;
  int sync_directory(const std::string& path) override;
  int close(FileHandle file) override;
  int erase(const std::string& path) override;
  bool regular_file_exists(const std::string& path) override;
  Date today() override { return inner_.today(); }

 private:
  void note(FileCall kind, std::string path, std::uint64_t offset = 0, std::size_t bytes = 0) {
    calls_.push_back({kind, std::move(path), offset, bytes});
  }
  std::string path_of(FileHandle file) const {
    auto found = paths_.find(file);
    return found == paths_.end() ? std::string() : found->second;
  }

  Files& inner_;
  std::vector<RecordedCall> calls_;
  std::map<FileHandle, std::string> paths_;
};

}  // namespace tamsk::testing
