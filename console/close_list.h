// The close list: every open table is entered here with its close routine, so
// that the exit sequence closes whatever is still open on every path.
#pragma once

#include <array>

namespace tamsk {

using CloseRoutine = void (*)(void* object);

class CloseList {
 public:
  static constexpr int kEntries = 100;

  // Puts the pair into the first free entry and returns that entry; all 100
  // in use is run-time error 263 (and -1 when the report is under way).
  int add(CloseRoutine routine, void* object);
  // Makes the entry free; an entry out of range or already free is ignored.
  void remove(int entry);
  // Run-time error 289 when an entry already holds `object`.
  void check_not_listed(const void* object) const;
  // Calls the close routine of every entry in use, in entry order.
  void close_all();
  int entries_in_use() const;

 private:
  struct Entry {
    CloseRoutine routine = nullptr;
    void* object = nullptr;
  };
  std::array<Entry, kEntries> entries_{};
};

int add_to_close_list(CloseRoutine routine, void* object);
void remove_from_close_list(int entry);
void check_not_listed(const void* object);
void close_all();

}  // namespace tamsk
