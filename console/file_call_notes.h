// Which file the run's file calls were on, for the explanation beside a
// report: a Files decorator that passes every call on unchanged and notes
// the paths. start_up puts one in front of the platform's files for the run;
// report_explanation (run_time_error.h) reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/forwarding_files.h"

namespace tamsk {

class FileCallNotes : public ForwardingFiles {
 public:
  explicit FileCallNotes(Files& inner) : ForwardingFiles(inner) {}

  // The last call that failed, or wrote fewer bytes than it was given: the
  // path it named or the path its file was opened under ("" for a file
  // without a name), and its DOS code (0 for the short write).
  struct Failure {
    bool happened = false;
    std::string path;
    int code = 0;
  };
  const Failure& last_failure() const { return last_failure_; }
  // The table (or memo file) last opened or used: open_exclusive,
  // open_for_reading and the calls on their files.
  std::string last_table() const { return path_of(last_table_, last_table_path_); }
  // The program's own file (a temporary index) last made or used: create,
  // open_created and the calls on their files.
  std::string last_own_file() const { return path_of(last_own_file_, last_own_file_path_); }

  int open_exclusive(const std::string& path, FileHandle* file) override;
  int open_for_reading(const std::string& path, FileHandle* file) override;
  int create(const std::string& path, FileHandle* file) override;
  int open_created(const std::string& path, FileHandle* file) override;
  int create_nameless(FileHandle* file) override;
  int make_private_directory(std::string* directory) override;
  int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) override;
  int write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
               std::size_t* written) override;
  int begin_whole_write(FileHandle file) override { return used(inner().begin_whole_write(file), file); }
  int check_write_limit(FileHandle file, std::uint64_t end) override {
    return used(inner().check_write_limit(file, end), file);
  }
  int file_size(FileHandle file, std::uint64_t* size) override;
  int check_unchanged(FileHandle file, const std::string& path) override;
  int sync(FileHandle file) override;
  int sync_directory(const std::string& path) override;
  int close(FileHandle file) override;
  int erase(const std::string& path) override;

 private:
  enum class Kind { kTable, kOwnFile, kNameless };
  struct Opened {
    std::string path;
    Kind kind;
  };

  // Notes an open of `path` as `kind`: its file on success, the failure
  // otherwise. Returns `code`.
  int opened(int code, const std::string& path, Kind kind, const FileHandle* file);
  // Notes a call on `file`: which file was used, and a failure. Returns
  // `code`. Costs a look-up only when the file differs from the last one.
  int used(int code, FileHandle file);
  // Notes a call naming `path` (no open file) and its failure. Returns
  // `code`.
  int named(int code, const std::string& path);
  void note_failure(const std::string& path, int code);
  // The path of `file` while it is open, else `kept`.
  std::string path_of(FileHandle file, const std::string& kept) const;

  std::map<FileHandle, Opened> open_;
  Failure last_failure_;
  FileHandle last_used_ = kNoFile;
  // The last table and own file: their handle while open; their path once
  // closed, or when their open failed.
  FileHandle last_table_ = kNoFile;
  FileHandle last_own_file_ = kNoFile;
  std::string last_table_path_;
  std::string last_own_file_path_;
};

}  // namespace tamsk
