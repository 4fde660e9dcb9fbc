// The numbered run-time error report: the table of the system's own numbers,
// the routine that raises one, and checked file calls.
#pragma once

#include <cstdint>
#include <string>

namespace tamsk {

// The system's own run-time error numbers. File calls that fail through
// checked_call report the DOS error code itself (1 to 255).
namespace err {
inline constexpr int kRootWouldShrink = 27;       // removing a page under a two-entry root
inline constexpr int kTableTooShort = 256;        // a table file of fewer than 32 bytes
inline constexpr int kBadTableHeader = 257;       // version byte, header length, descriptors
inline constexpr int kTableNotOpen = 261;         // an operation on a closed table
inline constexpr int kCloseListFull = 263;        // a 101st open table
inline constexpr int kNoMemory = 273;             // the memory pool cannot meet a request
inline constexpr int kBlockNotFromPool = 274;     // a block given back that the pool never gave
inline constexpr int kPoolDamaged = 275;          // the pool's bookkeeping is damaged
inline constexpr int kBadRecordLength = 276;      // record length 0 or above 16378
inline constexpr int kNoIndexPosition = 277;      // the ordering index cannot find its place
inline constexpr int kBadOrder = 279;             // set_order above the attached indexes
inline constexpr int kTooManyIndexes = 280;       // an eighth index on one table
inline constexpr int kIndexOpenFailed = 281;      // an index file that cannot be opened
inline constexpr int kBadIndexFile = 282;         // an index file too short or without signature
inline constexpr int kBadRecordNumber = 284;      // go_to_record outside 1 .. count + 1
inline constexpr int kBadIndexStructure = 286;    // a parent without an entry for its child
inline constexpr int kBlockStillHeld = 288;       // a block given back while it is held
inline constexpr int kAlreadyOpen = 289;          // a table opened twice
inline constexpr int kFieldWidthMismatch = 290;   // a declared field of another width
inline constexpr int kFieldMissing = 291;         // a declared field not in the file
inline constexpr int kShortWrite = 294;           // the disk is full
inline constexpr int kFieldOverflow = 297;        // a number that does not fit its field
inline constexpr int kTableOpenFailed = 302;      // a table file that cannot be opened
inline constexpr int kDosTooOld = 311;            // the version check of start_up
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

// Raises the DOS error code `code` (its low byte) when it is not 0. Returns
// true on success, false when the call failed and the report was already
// under way.
bool checked_call(int code);

}  // namespace tamsk
