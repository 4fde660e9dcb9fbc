// A small program around the yes/no question for the end-to-end tests: on
// the real terminal it asks the question twice and writes what each answer
// holds and whether it means yes.
#include <string>

#include "console/console.h"
#include "console/start_up.h"
#include "console/yes_no.h"
#include "platform/platform.h"

namespace {

void ask_twice() {
  char answer[3] = "-";  // shows when a cancelled question left it as it was
  for (int question = 0; question < 2; ++question) {
    tamsk::read_answer(answer, sizeof answer, "Fix it? (y/n): ");
    const bool yes = tamsk::contains_text("Yy", answer);
    tamsk::write_message("Answer: [" + std::string(answer) + "] " + (yes ? "yes" : "no"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!tamsk::prepare_process()) return 2;
  tamsk::install_platform();
  tamsk::start_up(argc, argv, ask_twice);
}
