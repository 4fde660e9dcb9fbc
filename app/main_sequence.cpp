#include "app/main_sequence.h"

#include <string>

#include "app/locate.h"
#include "console/close_list.h"
#include "console/console.h"
#include "console/stack_guard.h"
#include "console/start_up.h"
#include "platform/platform.h"

namespace tamsk {

RunPaths& run_paths() {
  static RunPaths paths;
  return paths;
}

void shut_down(int code) {
  write_newline();
  write_text("Shutting Down!");
  close_all();
  platform().files->erase(kAddressIndexFile);
  platform().files->erase(kGroupIndexFile);
  exit_process(code);
}

void main_sequence() {
  StackFrame frame(64);
  RunPaths& paths = run_paths();
  prepare_console();
  write_newline();
  write_text(std::string("TAMSK ") + kProgramVersion + " - Velmor 1.x Address Book Fixer Utility");
  write_newline();
  write_text(std::string(54, '-'));

  if (!locate_database("address.dbf", paths.address_path)) {
    report_missing_database("address.dbf");
    shut_down(1);
  }
  if (!locate_database("config.dbf", paths.config_path)) {
    report_missing_database("config.dbf");
    shut_down(1);
  }
  if (!locate_database("group.dbf", paths.group_path)) {
    report_missing_database("group.dbf");
    shut_down(1);
  }
  shut_down(0);
}

}  // namespace tamsk
