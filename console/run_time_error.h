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

// Carries a run-time error from the point of failure to the process boundary
// (start_up), which writes the report and runs the exit sequence. Nothing else
// catches it.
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
