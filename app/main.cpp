// The program entry: puts the Linux services in place and starts the run.
#include "app/main_sequence.h"
#include "console/start_up.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  tamsk::install_linux_platform();
  tamsk::start_up(argc, argv, tamsk::main_sequence);
}
