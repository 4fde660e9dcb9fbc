// Holding back the end of a run that an ending signal (Linux) or a console
// control event (Windows) brings, around a step that must be whole for it:
// a file made and noted (created_files.h), a record written in pieces
// (table/record_store.h). What the program cannot see, a kill or a power
// loss, is not held back: the order of the pieces covers it.
#pragma once

namespace tamsk {

// From construction to destruction an ending that comes waits, and takes
// effect as soon as the outermost hold on the thread ends. Holds nest. On
// Linux the ending signals and the stop (SIGTSTP) are blocked: their
// handlers run on the thread they interrupt, with them blocked, and need no
// hold of their own. On Windows the hold is a lock that the control
// handler's thread takes before it does anything (it waits for the step to
// end) and keeps until it ends the process (nothing is begun after it).
class EndingHeld {
 public:
  EndingHeld();
  ~EndingHeld();
  EndingHeld(const EndingHeld&) = delete;
  EndingHeld& operator=(const EndingHeld&) = delete;
};

}  // namespace tamsk
