// The file services on Windows: DOS paths looked up by their spellings,
// exclusive use through share mode 0 (a file that any other program holds
// open is 32, and none can open it while it is held), files the program
// creates never reached through a link or a second name, nameless files
// that are deleted when closed, tables watched for changes by other
// programs, Win32 error codes kept as the DOS codes they are.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/file_watch.h"
#include "platform/files.h"
#include "platform/name_record.h"

namespace tamsk {

class WindowsFiles : public Files, private WatchQueries {
 public:
  // `others_may_read`: tables are opened with share mode "read" instead of
  // 0, so that tests can read a table's bytes while the program holds it
  // (as they can on Linux, whose locks bind only those who take them).
  explicit WindowsFiles(bool others_may_read = false);
  ~WindowsFiles() override;
  WindowsFiles(const WindowsFiles&) = delete;
  WindowsFiles& operator=(const WindowsFiles&) = delete;

  // Share mode 0: refused with 32 while another program has the file open
  // in any way that reads, writes or deletes, and closed to every such open
  // while it is held. A file with the read-only attribute is 5.
  int open_exclusive(const std::string& path, FileHandle* file) override;
  // Read access with open_exclusive's share mode: held elsewhere in any way
  // is 32 as there, and no other program can open it while it is held. The
  // read-only attribute does not matter.
  int open_for_reading(const std::string& path, FileHandle* file) override;
  // The created file is open with share mode "delete" only: another program
  // can neither read nor write it (32), but the clean-up of an ending run
  // can mark it for deletion by name (created_files.h), as any program may
  // delete or rename a file it may write to on Linux. A link (reparse
  // point), a file with more than one link, a directory or a read-only file
  // in that place is 5 and stays as it is.
  int create(const std::string& path, FileHandle* file) override;
  int open_created(const std::string& path, FileHandle* file) override;
  // A file of a fresh name in the current directory, opened with share mode
  // 0 and FILE_FLAG_DELETE_ON_CLOSE: no other program can open it, and the
  // system deletes it when it is closed or the process ends, however it
  // ends. Its name goes at once where the file system can (POSIX semantics);
  // elsewhere it is seen in the directory while the file is open.
  int create_nameless(FileHandle* file) override;
  // A directory of a fresh name in the user's temporary directory (its short
  // form, so that the index names fit), with that directory's permissions.
  int make_private_directory(std::string* directory) override;
  void remove_private_directory() override;
  int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
              std::size_t* got) override;
  // A table is watched without a guard (file_watch.h): share mode 0 refuses
  // other opens, and the watch's look around each write is kept for what
  // share modes do not bind, such as the host's programs under wine.
  int write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
               std::size_t* written) override;
  int begin_whole_write(FileHandle file) override;
  void end_whole_write(FileHandle file) override;
  // Windows sets no limit on a file's size for a process: always 0.
  int check_write_limit(FileHandle file, std::uint64_t end) override;
  int file_size(FileHandle file, std::uint64_t* size) override;
  // Zeroes the range of a sparse file (the nameless files are made sparse
  // where the file system can), which gives its clusters back.
  void release_range(FileHandle file, std::uint64_t offset, std::uint64_t length) override;
  int check_unchanged(FileHandle file, const std::string& path) override;
  // FlushFileBuffers.
  int sync(FileHandle file) override;
  // FlushFileBuffers on a handle of the directory the last erase of `path`
  // removed a name from, or that `path` leads into; passed over where the
  // directory cannot be opened for it or the file system does not flush one
  // (its own journal then keeps the name operation).
  int sync_directory(const std::string& path) override;
  int close(FileHandle file) override;
  // Deletes through a handle of its own (a link itself, never its target),
  // so that the file deleted is the file looked at.
  int erase(const std::string& path) override;
  bool regular_file_exists(const std::string& path) override;
  Date today() override;

 private:
  // The watch's questions, answered from the HandleFacts of the file's
  // handle (size, last-write time, links) and of the file a name leads to
  // (its identity: volume serial number and file index).
  bool state_of(FileHandle file, bool with_time, WatchedState* state) override;
  bool identity_at(const std::string& dos_path, FileIdentity* identity) override;
  // While a table is held with share mode 0 no other program can open it:
  // there is no other holder to look for.
  int held_elsewhere(FileHandle file, const FileIdentity& identity) override;
  // No table is watched with a guard here.
  bool guard_broken(FileHandle file, bool thorough) override;

  // open_exclusive, and `for_writing` false open_for_reading.
  int open_table(const std::string& path, bool for_writing, FileHandle* file);
  FileHandle add(void* handle);
  // The handle of `file`; nullptr when it is not open.
  void* find(FileHandle file) const;

  unsigned table_share_;  // the share mode of open_exclusive
  std::map<FileHandle, void*> open_;
  std::set<FileHandle> read_only_;  // opened by open_for_reading
  std::string private_directory_;   // empty while there is none
  FileHandle next_handle_ = 0;
  FileWatch watch_{*this};
  NameRecord names_;
};

}  // namespace tamsk
