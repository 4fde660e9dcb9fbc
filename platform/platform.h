// The process-wide instances of the platform services. The program installs
// those of its platform at start (linux/, windows/); tests put their doubles
// in place.
#pragma once

#include <string_view>

#include "platform/files.h"
#include "platform/process_exit.h"
#include "platform/terminal.h"

namespace tamsk {

struct Platform {
  Files* files = nullptr;
  Keyboard* keyboard = nullptr;
  Screen* screen = nullptr;
  ConsoleOutput* console = nullptr;
  ProcessExit* exit = nullptr;
};

// REQUIRES: install_platform() or a test has filled every member.
Platform& platform();

// Ends the process through the installed ProcessExit, the terminal's
// settings put back first (Screen::restore), whatever the code; never
// returns.
[[noreturn]] void end_process(int code);

// Holds an open file and closes it (through the installed Files, its failure
// ignored) when it goes out of scope, unless it was released first.
class ScopedFile {
 public:
  explicit ScopedFile(FileHandle file) : file_(file) {}
  ~ScopedFile() {
    if (file_ != kNoFile) platform().files->close(file_);
  }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;

  FileHandle get() const { return file_; }
  // Gives the file up without closing it; its new owner closes it.
  FileHandle release() {
    const FileHandle file = file_;
    file_ = kNoFile;
    return file;
  }

 private:
  FileHandle file_;
};

// What may run while the program's own flow stands anywhere, and what it
// may call. On Linux the signal handlers (linux/signal_handlers.h) and the
// handler of a write lease's break (linux/write_lease.h) run on the thread
// they interrupt; on Windows the console control handler
// (windows/control_handler.h) runs on a thread of its own while the
// program's thread goes on, until it ends the process. They may call only:
//   erase_created_files()            created_files.h; the Windows handler
//                                    holds EndingHeld around it
//   restore_terminal_settings(),     Linux, linux/terminal_settings.h
//   note_continued()
//   restore_console_settings()       Windows, windows/console_settings.h
// and, besides what those call, only system calls that are safe there:
// async-signal-safe ones on Linux (the lease's handler calls fcntl alone;
// the others end with raise, the stop handler with sigaction and
// sigprocmask around it), on Windows none that allocates or takes a lock
// the program's thread may hold (the handler ends with TerminateProcess).
// Nothing else: no allocation, no standard I/O, no lock but the guard,
// errno kept as it was. What they read is kept in fixed slots that the
// program's flow fills and empties in an order they can meet at any point
// (created_files.cpp, write_lease.cpp, terminal_settings.cpp,
// console_settings.cpp).
//
// Makes the process safe to run in, before anything is opened. On Linux:
// descriptors 0 to 2 opened where they are closed (standard_descriptors.h),
// then the signal dispositions set (signal_handlers.h). On Windows: the
// console control handler set (Ctrl-C, Ctrl-Break, the console closed).
// False when a standard descriptor could not be had: the caller must then
// open nothing and end, after writing its report to standard_output().
bool prepare_process();

// The platform's standard output and process exit, usable from the start,
// before install_platform(); install_platform() puts these very instances in
// place.
ConsoleOutput& standard_output();
ProcessExit& standard_exit();

// Writes `text` to standard output, for the text of --help and --version:
// true when every byte was written (not when the disk is full, the reader
// has gone or the output is closed).
bool write_standard_output(std::string_view text);

// The line break of the platform's own text: "\n" on Linux, "\r\n" on
// Windows. The run's messages keep CR LF everywhere.
const char* text_line_break();

// Whether the run uses the terminal: a run that may ask takes the
// controlling terminal or the console as its keyboard and screen; one that
// never asks (--check) leaves it alone entirely.
enum class TerminalUse { kMayAsk, kNever };

// Puts the platform's services in place. The keyboard and screen are those of
// the controlling terminal or the console, or the no-terminal stand-ins when
// there is none or `use` is kNever.
// REQUIRES: prepare_process() returned true.
void install_platform(TerminalUse use = TerminalUse::kMayAsk);

// Gives back every write lease still held on a table and empties its slot,
// so that a test starts afresh (linux/write_lease.h); Windows holds none.
// REQUIRES: no Files object still has a table open under one (each close
// gives its lease back itself).
void forget_all_write_leases();

}  // namespace tamsk
