// The file services on Linux: DOS paths looked up by their spellings,
// exclusive use through open-file-description locks, flock and a look for
// other holders, files the program creates never reached through a link,
// tables watched for changes by other programs under a write lease where one
// can be had, errno mapped to DOS error codes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/file_watch.h"
#include "platform/files.h"
#include "platform/linux/write_lease.h"
#include "platform/name_record.h"

namespace tamsk {

class LinuxFiles : public Files, private WatchQueries {
 public:
  // Whether a table is held under a write lease for as long as it is open:
  // where one can be had (the program's way), or never, so that tests can
  // watch tables as where none can be had and still read their bytes while
  // the program holds them (their open would break the lease). Other holders
  // are looked for the same way in both.
  enum class Leases { kWhereTheyCanBeHad, kNone };

  explicit LinuxFiles(Leases leases = Leases::kWhereTheyCanBeHad);
  ~LinuxFiles() override;
  LinuxFiles(const LinuxFiles&) = delete;
  LinuxFiles& operator=(const LinuxFiles&) = delete;

  // The watch's guard here (file_watch.h): a write lease held from the
  // table's open to its close where one can be had, given back at once when
  // it breaks, so that the other program waits for nothing
  // (write_lease.h). Where none can be had (another user's file, a file
  // system without leases, another descriptor of this process on the file)
  // the table is watched without a guard.
  int open_exclusive(const std::string& path, FileHandle* file) override;
  // The read locks of both kinds (they keep no other reader out, but meet
  // a writer's lock), then the look for other holders, as open_exclusive
  // takes them; watched without a guard.
  int open_for_reading(const std::string& path, FileHandle* file) override;
  // The file is made under its name as spelt, with O_EXCL; its descriptor
  // is kept from here until the name is erased: close keeps it, and
  // open_created gives it again after a look at the name (the same file,
  // with no other name). Another spelling of the name is another file.
  int create(const std::string& path, FileHandle* file) override;
  int open_created(const std::string& path, FileHandle* file) override;
  int create_nameless(FileHandle* file) override;
  // Under $TMPDIR when that is an absolute path of printable ASCII short
  // enough for the index names, else under /tmp; mode 0700.
  int make_private_directory(std::string* directory) override;
  void remove_private_directory() override;
  int read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
              std::size_t* got) override;
  int write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
               std::size_t* written) override;
  int begin_whole_write(FileHandle file) override;
  void end_whole_write(FileHandle file) override;
  // getrlimit(RLIMIT_FSIZE): a write ending past the soft limit is cut
  // there, and one starting at it fails with EFBIG.
  int check_write_limit(FileHandle file, std::uint64_t end) override;
  int file_size(FileHandle file, std::uint64_t* size) override;
  void release_range(FileHandle file, std::uint64_t offset, std::uint64_t length) override;
  int check_unchanged(FileHandle file, const std::string& path) override;
  // fdatasync: the file's size does not change where the program syncs.
  int sync(FileHandle file) override;
  // fsync of the directory the last erase of `path` removed a name from, or
  // of the directory `path` leads into.
  int sync_directory(const std::string& path) override;
  int close(FileHandle file) override;
  int erase(const std::string& path) override;
  bool regular_file_exists(const std::string& path) override;
  Date today() override;

 private:
  // The watch's questions, answered by statx with only the fields asked
  // for, stat of the name, the other holders and the write lease's word
  // (held_by_another_process and write_lease_lost, write_lease.h).
  bool state_of(FileHandle file, bool with_time, WatchedState* state) override;
  bool identity_at(const std::string& dos_path, FileIdentity* identity) override;
  int held_elsewhere(FileHandle file, const FileIdentity& identity) override;
  bool guard_broken(FileHandle file, bool thorough) override;

  // For reading and writing, for exclusive use; or for reading only.
  enum class TableUse { kExclusive, kReading };
  // open_exclusive and open_for_reading.
  int open_table(const std::string& path, TableUse use, FileHandle* file);

  // A file create made, kept open from its creation until its name is
  // erased, a new create of the name, or the private directory's removal.
  struct KeptFile {
    int fd = -1;
    std::string linux_path;  // as made
    FileIdentity identity;
    bool open_by_program = false;  // from create or open_created to close
  };
  KeptFile* kept_file(const std::string& dos_path);
  // Closes the kept file of `key` (dos_path_key) unless the program still
  // holds it, and forgets it.
  void let_go_of_kept(const std::string& key);

  Leases leases_;
  // The files opened by open_for_reading.
  std::set<FileHandle> read_only_;
  // The private directory, empty while there is none.
  std::string private_directory_;
  // The leases held, by the table they guard.
  std::map<FileHandle, LeaseSlot> leases_held_;
  FileWatch watch_{*this};
  NameRecord names_;
  // By dos_path_key of the name made.
  std::map<std::string, KeptFile> kept_;
};

}  // namespace tamsk
