/* The record of a run's write calls that bench/write_log_preload.cpp writes
 * (TAMSK_CALL_RECORD) and bench/replay_calls.c replays. A record is a run of
 * entries, each a ReplayCall in the host's byte order, then name_length bytes
 * of the file's name, then, for a write and a positioned write, `length`
 * bytes of data.
 *
 * The name is the file's path relative to the run's working directory, or
 * one of the names below for the files the replay opens in its own way. */
#ifndef TAMSK_BENCH_REPLAY_CALLS_H
#define TAMSK_BENCH_REPLAY_CALLS_H

#include <stdint.h>

#define kReplayStandardOutput "<standard output>"
#define kReplayTerminal "<terminal>"     /* the controlling terminal */
#define kReplayNameless "<nameless>"     /* a file without a name (the sort's runs) */

enum {
  kReplayWrite = 'w',             /* write: name, length, data */
  kReplayPwrite = 'p',            /* pwrite: name, offset, length, data */
  kReplayFdatasync = 'd',         /* fdatasync: name */
  kReplayFsync = 's',             /* fsync of a file: name */
  kReplayFsyncDirectory = 'D',    /* fsync of a directory: name */
  kReplayUnlink = 'u'             /* unlink: the path as given */
};

struct ReplayCall {
  char call;
  char unused[3];
  uint32_t name_length;
  uint64_t offset;
  uint64_t length;
};

#endif
