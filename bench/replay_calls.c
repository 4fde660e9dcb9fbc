/* The floor of a run's own writes: replays the write calls that a run of
 * tamsk made (recorded by bench/write_log_preload.cpp, TAMSK_CALL_RECORD) in
 * the current directory, a fresh copy of the directory that run started
 * from:
 *   replay_calls RECORD
 * Each write, positioned write, fdatasync, fsync and unlink is made as the
 * run made it, in its order, with its bytes; the files are opened once, at
 * their first call (read and write, created where missing), and nothing else
 * is done: no reads, locks, checks or computing. Standard output is this
 * program's own, the terminal is /dev/tty. The record is mapped whole before
 * the first call. Exits with 1 when a call fails, 2 on a bad record.
 *   replay_calls --summary RECORD
 * prints how many calls of each kind the record holds, and makes none. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/replay_calls.h"

enum { kMaxFiles = 64 };

struct OpenFile {
  const char* name;
  uint32_t name_length;
  int fd;
};

static struct OpenFile files[kMaxFiles];
static int file_count = 0;

static int same_name(const char* name, uint32_t length, const char* literal) {
  return length == strlen(literal) && memcmp(name, literal, length) == 0;
}

static int open_named(const char* name, uint32_t length, int directory) {
  char path[4096];
  if (same_name(name, length, kReplayStandardOutput)) return STDOUT_FILENO;
  if (same_name(name, length, kReplayTerminal)) return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (same_name(name, length, kReplayNameless)) return open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (length >= sizeof path) return -1;
  memcpy(path, name, length);
  path[length] = '\0';
  if (directory) return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

/* The descriptor of the named file, opened at its first call. */
static int file_for(const char* name, uint32_t length, int directory) {
  for (int i = 0; i < file_count; ++i) {
    if (files[i].name_length == length && memcmp(files[i].name, name, length) == 0) return files[i].fd;
  }
  if (file_count == kMaxFiles) return -1;
  const int fd = open_named(name, length, directory);
  if (fd < 0) return -1;
  files[file_count].name = name;
  files[file_count].name_length = length;
  files[file_count].fd = fd;
  ++file_count;
  return fd;
}

/* Closes the named file before its unlink, as the run closed it: an unlinked
 * name opens anew at its next call (a file created again). */
static void forget(const char* name, uint32_t length) {
  for (int i = 0; i < file_count; ++i) {
    if (files[i].name_length == length && memcmp(files[i].name, name, length) == 0) {
      if (files[i].fd != STDOUT_FILENO) close(files[i].fd);
      files[i] = files[--file_count];
      return;
    }
  }
}

static int write_whole(int fd, const char* bytes, uint64_t n, int positioned, uint64_t offset) {
  while (n > 0) {
    const ssize_t wrote = positioned ? pwrite(fd, bytes, n, (off_t)offset) : write(fd, bytes, n);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return -1;
    bytes += wrote;
    n -= (uint64_t)wrote;
    offset += (uint64_t)wrote;
  }
  return 0;
}

int main(int argc, char** argv) {
  const int summary = argc == 3 && strcmp(argv[1], "--summary") == 0;
  if (argc != 2 && !summary) {
    fprintf(stderr, "usage: replay_calls [--summary] RECORD\n");
    return 2;
  }
  const int record = open(argv[argc - 1], O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (record < 0 || fstat(record, &info) != 0) {
    perror("replay_calls: record");
    return 2;
  }
  const size_t size = (size_t)info.st_size;
  const char* bytes = size == 0 ? "" : mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, record, 0);
  if (bytes == MAP_FAILED) {
    perror("replay_calls: mmap");
    return 2;
  }
  unsigned long writes = 0, positioned = 0, syncs = 0, unlinks = 0;
  size_t at = 0;
  while (at < size) {
    struct ReplayCall call;
    if (size - at < sizeof call) return 2;
    memcpy(&call, bytes + at, sizeof call);
    at += sizeof call;
    const int carries_data = call.call == kReplayWrite || call.call == kReplayPwrite;
    if (size - at < call.name_length || (carries_data && size - at - call.name_length < call.length)) return 2;
    const char* name = bytes + at;
    at += call.name_length;
    const char* data = bytes + at;
    if (carries_data) at += call.length;
    if (summary) {
      writes += call.call == kReplayWrite;
      positioned += call.call == kReplayPwrite;
      syncs += call.call == kReplayFdatasync || call.call == kReplayFsync || call.call == kReplayFsyncDirectory;
      unlinks += call.call == kReplayUnlink;
      continue;
    }

    int failed = 0;
    if (call.call == kReplayUnlink) {
      char path[4096];
      if (call.name_length >= sizeof path) return 2;
      memcpy(path, name, call.name_length);
      path[call.name_length] = '\0';
      forget(name, call.name_length);
      failed = unlink(path) != 0;
    } else {
      const int fd = file_for(name, call.name_length, call.call == kReplayFsyncDirectory);
      if (fd < 0) {
        failed = 1;
      } else if (call.call == kReplayWrite) {
        failed = write_whole(fd, data, call.length, 0, 0) != 0;
      } else if (call.call == kReplayPwrite) {
        failed = write_whole(fd, data, call.length, 1, call.offset) != 0;
      } else if (call.call == kReplayFdatasync) {
        failed = fdatasync(fd) != 0 && errno != EINVAL;
      } else if (call.call == kReplayFsync || call.call == kReplayFsyncDirectory) {
        failed = fsync(fd) != 0 && errno != EINVAL;
      } else {
        return 2;
      }
    }
    if (failed) {
      fprintf(stderr, "replay_calls: call '%c' on %.*s: %s\n", call.call, (int)call.name_length, name, strerror(errno));
      return 1;
    }
  }
  if (summary) printf("%lu writes, %lu positioned writes, %lu syncs, %lu unlinks\n", writes, positioned, syncs, unlinks);
  return 0;
}
