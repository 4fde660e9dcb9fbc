// Holding back the end of a run that an ending signal (Linux) or a console
// control event (Windows) brings, around a step that must be whole for it:
// a file made and noted (created_files.h), a record written in pieces, the
// rows of a table whose pieces wait for their sync (table/record_store.h).
// What the program cannot see, a kill or a power loss, is not held back:
// the order of the pieces covers it.
#pragma once

namespace tamsk {

// From construction to destruction an ending that comes waits, and takes
// effect as soon as the outermost hold on the thread ends. Holds nest. On
// Linux an ending signal or a stop (SIGTSTP) that comes during a hold is
// noted by its handler, which returns at once (a call it interrupts may
// fail with EINTR), and is raised again when the outermost hold ends; a
// hold costs no system call. On Windows the hold is a lock that the control
// handler's thread takes before it does anything (it waits for the step to
// end) and keeps until it ends the process (nothing is begun after it).
class EndingHeld {
 public:
  EndingHeld();
  ~EndingHeld();
  EndingHeld(const EndingHeld&) = delete;
  EndingHeld& operator=(const EndingHeld&) = delete;
};

// True once an ending (on Linux a stop too) has come and waits for a hold
// to end: a step held for long finishes what it must at its next chance
// and lets the hold go. False while nothing waits.
bool ending_waiting();

}  // namespace tamsk
