#include "platform/platform.h"

#include <cstdlib>

namespace tamsk {

Platform& platform() {
  static Platform instance;
  return instance;
}

void end_process(int code) {
  if (platform().screen != nullptr) platform().screen->restore();
  platform().exit->exit(code);
  std::abort();  // an exit that returned: not reachable with a correct ProcessExit
}

}  // namespace tamsk
