/*
 * Finds a table through the installed Files service, a match in the current directory winning over
 * one in DATA\, and writes the report for a table found in neither.
 */
#include "app/locate.h"

#include "console/console.h"
#include "console/stack_guard.h"
#include "platform/platform.h"

namespace tamsk {

// Two paths of kPathLength characters: the bare name and the DATA\ form.
constexpr int kLocateFrame = 2 * static_cast<int>(kPathLength);

bool locate_database(std::string_view name, std::string& path) {
  StackFrame frame(kLocateFrame);
  const std::string bare(name.substr(0, kPathLength));
  if (platform().files->regular_file_exists(bare)) {
    path = bare;
    return true;
  }
  const std::string candidate = ("DATA\\" + bare).substr(0, kPathLength);
  if (platform().files->regular_file_exists(candidate)) {
    path = candidate;
    return true;
  }
  return false;
}

void report_missing_database(std::string_view name) {
  StackFrame frame(0);
  write_message("*** Error: Tamsk cannot find the database " + std::string(name) + ".");
  write_message("\tThis utility must be run in your VELMOR directory!");
  write_message("\tExample:  If your VELMOR directory is C:\\VELMOR then");
  write_message("\tchange to that directory and then run this program.");
}

}  // namespace tamsk
