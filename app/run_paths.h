// The paths under which the run found Velmor's files: filled by the main
// sequence and the repair, read by the repair.
#pragma once

#include <string>

namespace tamsk {

// The paths under which the three tables and the two compound index files
// were found (locate_database), in their DOS form; empty until then.
struct RunPaths {
  std::string address_path;
  std::string config_path;
  std::string group_path;
  std::string address_cdx_path;
  std::string group_cdx_path;
};

// The run's one set of paths, kept for the process (reset_process empties it).
RunPaths& run_paths();

}  // namespace tamsk
