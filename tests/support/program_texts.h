// The program's own texts that the end-to-end tests wait for and compare
// with: the banner with its rule, and the two questions; the numbered
// report is console/run_time_error.h's run_time_error_report.
#pragma once

#include <string>

namespace tamsk::testing {

inline const std::string kBanner =
    "\r\nTAMSK 1.0 - Velmor 1.x Address Book Fixer Utility\r\n" + std::string(54, '-');
inline const std::string kAddressPrompt = "Errors exist in the address book!  Fix it? (y/n): ";
inline const std::string kGroupPrompt = "Errors exist in group database!  Fix it? (y/n): ";

inline bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace tamsk::testing
