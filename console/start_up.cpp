#include "console/start_up.h"

#include "console/file_call_notes.h"
#include "console/process_state.h"
#include "console/run_time_error.h"
#include "platform/platform.h"

namespace tamsk {

void exit_process(int code) {
  close_all();
  // A private directory holds nothing the next run could use: it goes at
  // every end, the end after a report included.
  if (platform().files != nullptr) platform().files->remove_private_directory();
  platform().screen->set_cursor_shape(process_state().saved_cursor_shape);
  end_process(code & 0xFF);
}

void run_reporting_errors(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunTimeError& error) {
    const std::string report = run_time_error_report(error.number);
    ConsoleOutput& console = *platform().console;
    console.write(report.data(), report.size());
    console.write_error_line(report_explanation(error.number, process_state().file_notes, text_line_break()));
    exit_process(kReportExitCode);
  }
  exit_process(0);
}

void start_up(int /*argc*/, char** /*argv*/, void (*main_sequence)()) {
  // The operating system's version check always passes here: sharing modes
  // are always available.
  reset_process_state(MemoryPool::kDefaultCapacity);
  static FileCallNotes notes(*platform().files);
  platform().files = &notes;
  process_state().file_notes = &notes;
  process_state().saved_cursor_shape = platform().screen->cursor_shape();
  run_reporting_errors([main_sequence] { main_sequence(); });
}

}  // namespace tamsk
