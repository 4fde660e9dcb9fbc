// The process-wide instances of the platform services. The program installs
// those of its platform at start (linux/, windows/); tests put their doubles
// in place.
#pragma once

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

// The line break of the platform's own text: "\n" on Linux, "\r\n" on
// Windows. The run's messages keep CR LF everywhere.
const char* text_line_break();

// Puts the platform's services in place. The keyboard and screen are those of
// the controlling terminal or the console, or the no-terminal stand-ins when
// there is none.
// REQUIRES: prepare_process() returned true.
void install_platform();

}  // namespace tamsk
