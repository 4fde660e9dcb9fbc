/*
 * Narrows two bounds over the text, the end first, then copies what lies between: nothing when all
 * is blank.
 */
#include "app/names.h"

#include "console/stack_guard.h"

namespace tamsk {

std::string trim_blanks(std::string_view text) {
  StackFrame frame(0);
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  std::size_t begin = 0;
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace tamsk
