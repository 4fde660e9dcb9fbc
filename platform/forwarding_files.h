// A Files that passes every call on, unchanged, to another Files: the base of
// every decorator of the file services (the report's notes of file calls,
// and the tests' fault injection and recorders), each of which overrides only
// the calls it watches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace tamsk {

class ForwardingFiles : public Files {
 public:
  // `inner` must outlive this object.
  explicit ForwardingFiles(Files& inner) : inner_(inner) {}

  int open_exclusive(const std::string& path, FileHandle* file) override { return inner_.open_exclusive(path, file); }
  int open_for_reading(const std::string& path, FileHandle* file) override {
    return inner_.open_for_reading(path, file);
  }
  int create(const std::string& path, FileHandle* file) override { return inner_.create(path, file); }
  int open_created(const std::string& path, FileHandle* file) override { return inner_.open_created(path, file); }
  int create_nameless(FileHandle* file) override { return inner_.create_nameless(file); }
  int make_private_directory(std::string* directory) override { return inner_.make_private_directory(directory); }
  void remove_private_directory() override { inner_.remove_private_directory(); }
  int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) override {
    return inner_.read_at(file, offset, buffer, n, got);
  }
  int write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
               std::size_t* written) override {
    return inner_.write_at(file, offset, buffer, n, written);
  }
  int begin_whole_write(FileHandle file) override { return inner_.begin_whole_write(file); }
  void end_whole_write(FileHandle file) override { inner_.end_whole_write(file); }
  int check_write_limit(FileHandle file, std::uint64_t end) override { return inner_.check_write_limit(file, end); }
  int file_size(FileHandle file, std::uint64_t* size) override { return inner_.file_size(file, size); }
  void release_range(FileHandle file, std::uint64_t offset, std::uint64_t length) override {
    inner_.release_range(file, offset, length);
  }
  int check_unchanged(FileHandle file, const std::string& path) override { return inner_.check_unchanged(file, path); }
  int sync(FileHandle file) override { return inner_.sync(file); }
  int sync_directory(const std::string& path) override { return inner_.sync_directory(path); }
  int close(FileHandle file) override { return inner_.close(file); }
  int erase(const std::string& path) override { return inner_.erase(path); }
  bool regular_file_exists(const std::string& path) override { return inner_.regular_file_exists(path); }
  Date today() override { return inner_.today(); }

 protected:
  Files& inner() { return inner_; }

 private:
  Files& inner_;
};

}  // namespace tamsk
