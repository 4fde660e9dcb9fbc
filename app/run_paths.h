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
  // Where the temporary indexes are made: their names in the current
  // directory, or in the private directory of a check whose current
  // directory cannot be written.
  std::string address_index_path = "temp0000.fdx";
  std::string group_index_path = "temp0001.fdx";
};

// The run's one set of paths, kept for the process (reset_process empties it).
RunPaths& run_paths();

}  // namespace tamsk
