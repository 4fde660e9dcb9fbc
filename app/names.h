// A table's names as the scan's and the repair's lines show them.
#pragma once

#include <string>
#include <string_view>

namespace tamsk {

// Removes trailing blanks (code 32 only), then leading blanks and TABs.
std::string trim_blanks(std::string_view text);

}  // namespace tamsk
