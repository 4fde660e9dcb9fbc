// The whole program run in-process on a Velmor directory in the scratch
// directory: the main sequence with every answer "y", the file calls
// recorded in front of the fault-injecting double, and helpers that read the
// tables' bytes back. For the reliability tests (bad input, fault sweeps).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/call_recorder.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {

// Answers every question with "y" and Enter.
class YesKeyboard : public Keyboard {
 public:
  bool key_waiting() override { return true; }
  KeyCode read_key() override { return (typed_++ % 2 == 0) ? KeyCode{'y'} : kKeyEnter; }
  bool insert_on() override { return false; }
  void reset() { typed_ = 0; }

 private:
  int typed_ = 0;
};

class VelmorRun : public ProcessTest {
 protected:
  explicit VelmorRun(std::size_t pool_capacity = MemoryPool::kDefaultCapacity,
                     HeldTables held = HeldTables::kReadableByTheTest);

  // Writes address.dbf (four runs of duplicates among nine rows, one of
  // them deleted, an undeclared field with its own bytes, a 0x1A and two
  // stray bytes after the last record), group.dbf (two runs among five rows,
  // then `more_groups` rows numbered 100, 101, ...), config.dbf (counters 1
  // and 1) and address.cdx; group.cdx lies in DATA/.
  void write_velmor(int more_groups = 0);

  // Runs the program once from a fresh process state; returns its exit code.
  // console_.text holds its output and recorder_ its file calls. `prepare`
  // runs after the reset, just before the program (to set a pool fault).
  int run_once(const std::function<void()>& prepare = {});

  std::size_t pool_capacity_;
  YesKeyboard yes_;
  CallRecorder recorder_{files_};
};

}  // namespace tamsk::testing
