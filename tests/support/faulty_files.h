// A Files double for failure tests: passes every call to a real Files and can
// make the N-th call of a kind (or of any kind) fail with a chosen DOS code,
// once or from then on, or make a write short. Calls are counted over the
// whole run; the calls that FileCall does not count (end_whole_write,
// release_range, remove_private_directory) pass on untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/forwarding_files.h"

namespace tamsk::testing {

class FaultyFiles : public ForwardingFiles {
 public:
  explicit FaultyFiles(Files& inner) : ForwardingFiles(inner) {}

  // Call number `n` (from 1) of `kind` fails with `code`.
  void fail_call(FileCall kind, std::uint64_t n, int code);
  // Call number `n` (from 1) over all kinds fails with `code`.
  void fail_any_call(std::uint64_t n, int code);
  // Call number `n` (from 1) over all kinds and every call after it fail
  // with `code`, as on a disk that has gone: the failures met while the
  // first one is being reported fail too. A close still lets its handle go.
  void fail_from_call(std::uint64_t n, int code);
  // Call number `n` (from 1) of `kind` and every later call of that kind
  // fail with `code` (reads of a bad disk, writes of a full one); calls of
  // other kinds go through.
  void fail_from_call(FileCall kind, std::uint64_t n, int code);
  // Write number `n` (from 1) writes only `bytes` bytes and reports success.
  void short_write(std::uint64_t n, std::size_t bytes);
  void clear_faults();
  // Runs `action` before every call that is counted, with its kind (after
  // the count, before the call is passed on or failed): a test seam for what
  // another program does between two calls. An empty action removes it.
  void before_each_call(std::function<void(FileCall)> action) { before_call_ = std::move(action); }

  std::uint64_t calls(FileCall kind) const { return counts_[static_cast<int>(kind)]; }
  std::uint64_t total_calls() const { return total_; }
  const std::vector<FileCall>& log() const { return log_; }
  // True once an injected fault has been delivered.
  bool fault_delivered() const { return delivered_; }

  int open_exclusive(const std::string& path, FileHandle* file) override;
  int open_for_reading(const std::string& path, FileHandle* file) override;
  int create(const std::string& path, FileHandle* file) override;
  int open_created(const std::string& path, FileHandle* file) override;
  int create_nameless(FileHandle* file) override;
  int make_private_directory(std::string* directory) override;
  int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
              std::size_t* got) override;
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
  Date today() override;

  // The date today() reports; the real one when not set.
  void set_today(Date date) {
    today_ = date;
    today_set_ = true;
  }

 private:
  // Counts a call of `kind`; returns the code to fail it with, or 0.
  int count(FileCall kind);

  std::uint64_t counts_[kFileCallKinds] = {};
  std::uint64_t total_ = 0;
  std::vector<FileCall> log_;
  FileCall fail_kind_ = FileCall::kOpen;
  std::uint64_t fail_kind_n_ = 0;
  int fail_kind_code_ = 0;
  std::uint64_t fail_any_n_ = 0;
  int fail_any_code_ = 0;
  std::uint64_t fail_from_n_ = 0;
  int fail_from_code_ = 0;
  FileCall fail_kind_from_kind_ = FileCall::kOpen;
  std::uint64_t fail_kind_from_n_ = 0;
  int fail_kind_from_code_ = 0;
  std::uint64_t short_write_n_ = 0;
  std::size_t short_write_bytes_ = 0;
  bool delivered_ = false;
  std::function<void(FileCall)> before_call_;
  Date today_;
  bool today_set_ = false;
};

}  // namespace tamsk::testing
