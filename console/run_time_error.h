// The numbered run-time error report: the table of the system's own numbers,
// the routine that raises one, and checked file calls (a call, a whole write,
// a read that blanks what the file does not give).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace tamsk {

// Every number a report can carry, with what each means: the DOS error codes
// of failed file calls (checked_call reports the code itself) and the
// system's own numbers. The manual page's report numbers and the Windows
// read-me explain each in users' words; a test holds them to this table.
// `explanation` is the line beside the report on standard error
// (report_explanation): what happened and what to do, after the file it is
// about.
struct ReportNumber {
  // Who can meet it: a user, through the tables, the disk or another
  // program; or only a fault in the program itself.
  enum class Reach { kUser, kFault };
  // The file the report is about: the one of the last file call that failed
  // (or wrote short), the table last opened or read, the program's own file
  // last made or used, or none.
  enum class About { kFailedCall, kTable, kOwnFile, kNothing };
  int number;
  Reach reach;
  const char* meaning;
  About about;
  const char* explanation;
  // When the failed call was refused for want of permission (5) rather
  // than for another holder: this explanation instead; null for the same.
  const char* explanation_when_denied = nullptr;
};

inline constexpr char kFaultExplanation[] =
    "a fault in tamsk itself, not in the tables; every row still holds a whole number, and a later run "
    "finds what still shares one";

// A temporary index found damaged: the program's own file, made this run.
inline constexpr char kOwnFileDamagedExplanation[] =
    "damaged while tamsk ran (another program wrote into it, or the disk failed); run again, and check the "
    "disk if it comes again";

inline constexpr ReportNumber kReportNumbers[] = {
    {dos::kFileNotFound, ReportNumber::Reach::kUser, "a file not found", ReportNumber::About::kFailedCall,
     "not there: removed while tamsk ran, a memo file (.dbt) missing, or the directory cannot be written; "
     "restore the file, or run where you may write, and run again"},
    {dos::kPathNotFound, ReportNumber::Reach::kUser, "a directory of a path not found",
     ReportNumber::About::kFailedCall, "a directory on its path is gone (DATA removed while tamsk ran); run again"},
    {dos::kTooManyOpenFiles, ReportNumber::Reach::kUser, "too many open files; a standard descriptor closed",
     ReportNumber::About::kFailedCall,
     "too many open files (ulimit -n, or the system's limit); close other programs and run again"},
    {dos::kAccessDenied, ReportNumber::Reach::kUser, "access denied", ReportNumber::About::kFailedCall,
     "access denied (no permission, a read-only or an immutable file); give yourself write permission on it "
     "and on its directory (chmod u+w, chattr -i), and run again"},
    {dos::kInvalidHandle, ReportNumber::Reach::kFault, "a call on a file that is not open",
     ReportNumber::About::kNothing, kFaultExplanation},
    {dos::kNoMemory, ReportNumber::Reach::kUser, "the operating system has no memory for a file call",
     ReportNumber::About::kFailedCall, "the system had no memory for a file operation; close other programs and "
     "run again"},
    {dos::kWriteFault, ReportNumber::Reach::kUser, "the disk failed a write", ReportNumber::About::kFailedCall,
     "the disk failed a write or could not keep it; check the disk: once it works, the next run completes a "
     "repair that was under way"},
    {dos::kReadFault, ReportNumber::Reach::kUser, "the disk failed a read", ReportNumber::About::kFailedCall,
     "the disk failed a read; check the disk and run again"},
    {dos::kGeneralFailure, ReportNumber::Reach::kUser, "any other failure of a file call",
     ReportNumber::About::kFailedCall,
     "a file operation failed (past the file size limit, ulimit -f, or a file system gone away); check the "
     "limit or the file system and run again"},
    {dos::kSharingViolation, ReportNumber::Reach::kUser, "a table changed or held by another program",
     ReportNumber::About::kFailedCall,
     "changed or opened by another program while tamsk had it open; close that program (Velmor, DOSBox) "
     "and run again"},
    {27, ReportNumber::Reach::kFault, "removing a page under a two-entry root", ReportNumber::About::kNothing,
     kFaultExplanation},
    {256, ReportNumber::Reach::kUser, "a table file of fewer than 32 bytes; a config.dbf without a record",
     ReportNumber::About::kTable,
     "shorter than a table's header, or without the record the counters go into: damaged or empty; restore "
     "it from a copy"},
    {257, ReportNumber::Reach::kUser, "version byte, header length, descriptors", ReportNumber::About::kTable,
     "not a dBASE III table, or its header is damaged; restore it from a copy"},
    {261, ReportNumber::Reach::kUser,
     "an operation on a closed table (one in use, or that may not be read or written)",
     ReportNumber::About::kFailedCall,
     "in use by another program; close Velmor, or DOSBox with Velmor in it, and run again",
     "may not be read or written (no read or write permission, or a read-only disk); give yourself both "
     "(chmod u+rw) and run again, or look without writing: tamsk --check"},
    {263, ReportNumber::Reach::kFault, "a 101st open table", ReportNumber::About::kNothing, kFaultExplanation},
    {273, ReportNumber::Reach::kUser, "the memory pool cannot meet a request: it could not get its memory at start",
     ReportNumber::About::kNothing,
     "tamsk could not get the memory it works in (64 MiB), or it did not suffice: a limit on the process's "
     "memory (ulimit -v) below it, or a system short of memory; raise the limit or close other programs and "
     "run again"},
    {274, ReportNumber::Reach::kFault, "a block given back that the pool never gave", ReportNumber::About::kNothing,
     kFaultExplanation},
    {275, ReportNumber::Reach::kFault, "the pool's bookkeeping is damaged", ReportNumber::About::kNothing,
     kFaultExplanation},
    {276, ReportNumber::Reach::kUser, "record length 0 or above 16378", ReportNumber::About::kTable,
     "its record length is impossible (0, or above 16378): the header is damaged; restore it from a copy"},
    {277, ReportNumber::Reach::kFault, "the ordering index cannot find its place", ReportNumber::About::kNothing,
     kFaultExplanation},
    {279, ReportNumber::Reach::kFault, "set_order above the attached indexes", ReportNumber::About::kNothing,
     kFaultExplanation},
    {280, ReportNumber::Reach::kFault, "an eighth index on one table", ReportNumber::About::kNothing,
     kFaultExplanation},
    {281, ReportNumber::Reach::kUser, "an index file that cannot be opened", ReportNumber::About::kFailedCall,
     "cannot be made: its name is taken by a link, a file with a second name, a directory or a special file; "
     "remove it and run again"},
    {282, ReportNumber::Reach::kUser, "an index file too short or without signature", ReportNumber::About::kOwnFile,
     kOwnFileDamagedExplanation},
    {284, ReportNumber::Reach::kFault, "go_to_record outside 1 .. count + 1", ReportNumber::About::kNothing,
     kFaultExplanation},
    {286, ReportNumber::Reach::kUser, "a parent without an entry for its child", ReportNumber::About::kOwnFile,
     kOwnFileDamagedExplanation},
    {288, ReportNumber::Reach::kFault, "a block given back while it is held", ReportNumber::About::kNothing,
     kFaultExplanation},
    {289, ReportNumber::Reach::kFault, "a table opened twice", ReportNumber::About::kNothing, kFaultExplanation},
    {290, ReportNumber::Reach::kUser, "a declared field of another width", ReportNumber::About::kTable,
     "a field has another width than Velmor's: not the Velmor table tamsk knows, or damaged; do not repair it "
     "with tamsk"},
    {291, ReportNumber::Reach::kUser, "a declared field not in the file", ReportNumber::About::kTable,
     "a field that Velmor's table must have is missing: not the Velmor table tamsk knows, or damaged; do not "
     "repair it with tamsk"},
    {294, ReportNumber::Reach::kUser, "the disk is full", ReportNumber::About::kFailedCall,
     "the disk is full; make room and run again"},
    {297, ReportNumber::Reach::kUser, "a number that does not fit its field", ReportNumber::About::kNothing,
     "a fresh number or the next free number does not fit its 8 digits (a row's number is near 99999999); "
     "give that row a smaller number in Velmor and run again"},
    {302, ReportNumber::Reach::kUser, "a table file that cannot be opened", ReportNumber::About::kFailedCall,
     "cannot be opened, for another reason the system gives; check the file and run again"},
    {311, ReportNumber::Reach::kFault, "the version check of start_up", ReportNumber::About::kNothing,
     kFaultExplanation},
};

// `number`, which must be in kReportNumbers: a constant below whose number
// the table lacks does not compile.
consteval int listed(int number) {
  for (const ReportNumber& entry : kReportNumbers) {
    if (entry.number == number) return number;
  }
  throw "a report number missing from kReportNumbers";
}

// The system's own run-time error numbers, by name.
namespace err {
inline constexpr int kRootWouldShrink = listed(27);
inline constexpr int kTableTooShort = listed(256);
inline constexpr int kBadTableHeader = listed(257);
inline constexpr int kTableNotOpen = listed(261);
inline constexpr int kCloseListFull = listed(263);
inline constexpr int kNoMemory = listed(273);
inline constexpr int kBlockNotFromPool = listed(274);
inline constexpr int kPoolDamaged = listed(275);
inline constexpr int kBadRecordLength = listed(276);
inline constexpr int kNoIndexPosition = listed(277);
inline constexpr int kBadOrder = listed(279);
inline constexpr int kTooManyIndexes = listed(280);
inline constexpr int kIndexOpenFailed = listed(281);
inline constexpr int kBadIndexFile = listed(282);
inline constexpr int kBadRecordNumber = listed(284);
inline constexpr int kBadIndexStructure = listed(286);
inline constexpr int kBlockStillHeld = listed(288);
inline constexpr int kAlreadyOpen = listed(289);
inline constexpr int kFieldWidthMismatch = listed(290);
inline constexpr int kFieldMissing = listed(291);
inline constexpr int kShortWrite = listed(294);
inline constexpr int kFieldOverflow = listed(297);
inline constexpr int kTableOpenFailed = listed(302);
inline constexpr int kDosTooOld = listed(311);
}  // namespace err

// The exit code of a run that ended with a report.
inline constexpr int kReportExitCode = 2;

// The failure model, written once for every layer.
//
// Process states (process_state().report_under_way and the exit):
//   1. running: from start_up's call of the main sequence (through
//      run_reporting_errors). A failure calls run_time_error(n), which sets
//      the report flag and throws RunTimeError{n}; it unwinds to
//      run_reporting_errors, the one place that catches it (the tree's
//      operation guard, index_tree.h, catches it only to drop its position
//      and throws it on). On the way every holder gives back what it holds:
//      PoolBlockGuard, HeldRecord and PageRef their pool blocks, ScopedFile
//      and the table's OpenGuard their files and half-made table, the build
//      its work block and run file. Left by that throw (to 2), by
//      exit_process (to 3: shut_down, or the main sequence returning), and
//      by check_stack refusing a frame (to 3, nothing closed).
//   2. reporting: entered by the first run_time_error, never left but to 3.
//      run_reporting_errors writes the report and calls
//      exit_process(kReportExitCode), whose close_all runs the close routine
//      of every table still listed. Here run_time_error returns at once,
//      writing nothing, and checked_call returns false: the caller goes on
//      along its failure path (below). The pool ends the process at once
//      with exit code 9 when it has no room for a request or finds itself
//      damaged.
//   3. ended: end_process puts the terminal back and ends the process
//      (ProcessExit). Reached through exit_process, check_stack and the
//      pool's exit 9.
//
// The failure path, the same in every layer: a routine whose call failed
// returns at once with the result its contract names for a failure (nothing
// done, false, 0, the end), so every caller above it goes on as if that
// step had not been made, as far as it can. One exception to the form: the
// index tree leaves an operation of any depth by throwing its private
// Abandoned, which the operation's guard turns into that result. What a
// failed call leaves behind while reporting, layer by layer:
//   console  close_all calls each listed routine once; an entry a failed
//            routine leaves behind is freed after it. A pool block given
//            back that the pool never gave (274) or that is still held (288)
//            stays taken; hold and unhold of such a block do nothing.
//   table    close_table is the only table routine that runs. A look for
//            changes by another program that fails counts as changed: nothing
//            more is written to the table (a pending change and the header
//            are dropped), its indexes are closed and so is its file. A
//            failed record write leaves the record's old bytes; a failed
//            group write-back drops the group's change with the group; the
//            header write's failure goes unreported anyway. A failed read
//            gives blank records, which nothing writes back: no field is
//            written while reporting.
//   index    a tree operation stops where it is, drops the position and
//            returns its failure result; pages it changed before stay
//            changed in the cache. A failed block read leaves the block all
//            zeros, so its pages read as damaged (286, stopped the same way)
//            and nothing is built on them; a failed write-back leaves the
//            block changed, and the change goes with the block when the
//            cache is closed or the pool takes the block back. A failed
//            close of the file still lets the file go.
//   app and the index build never run while reporting.

// Carries a run-time error from the point of failure to the process boundary
// (start_up), which writes the report and runs the exit sequence (the
// failure model above).
struct RunTimeError {
  int number;
};

// Raises run-time error `number`: sets the report flag and throws
// RunTimeError. While a report is already under way (inside the exit that
// follows the first one) it returns at once and the caller goes on along its
// own failure path.
void run_time_error(int number);

// The bytes of the report for `number`: CR LF, "QUELD Run-Time Error # ", six
// digits with leading zeros, CR LF.
std::string run_time_error_report(int number);

class FileCallNotes;

// The line beside the report for `number`, for standard error: "tamsk: ",
// the file the report is about as `notes` tell it (none without notes),
// what happened and what to do (kReportNumbers), the number, and
// `line_break`.
std::string report_explanation(int number, const FileCallNotes* notes, const std::string& line_break);

// Raises the DOS error code `code` (its low byte) when it is not 0. Returns
// true on success, false when the call failed and the report was already
// under way.
bool checked_call(int code);

// Writes the `n` bytes at `bytes` to `file` at `offset` with one write: a
// failed call is its DOS code (checked_call), fewer bytes written (the disk
// is full) 294. True when all `n` reached the file; false once either was
// raised while the report was already under way.
bool write_whole(FileHandle file, std::uint64_t offset, const void* bytes, std::size_t n);

// Reads up to `n` bytes of `file` at `offset` into `bytes` with one read; a
// failed call is its DOS code (checked_call). Every byte from the first
// `unit` the read did not give whole on is `blank`: after a read that ends
// early (the file is shorter) and after a failure while the report was
// already under way.
void read_or_blank(FileHandle file, std::uint64_t offset, std::uint8_t* bytes, std::size_t n, std::uint8_t blank,
                   std::size_t unit = 1);

}  // namespace tamsk
