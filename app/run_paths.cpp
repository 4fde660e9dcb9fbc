/*
 * Keeps the paths in a function-local static, built at first use.
 */
#include "app/run_paths.h"

namespace tamsk {

RunPaths& run_paths() {
  static RunPaths paths;
  return paths;
}

}  // namespace tamsk
