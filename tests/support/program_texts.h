// The program's own texts that the end-to-end tests wait for and compare
// with: the banner with its rule, and the two questions.
#pragma once

#include <string>

namespace tamsk::testing {

inline const std::string kBanner =
    "\r\nTAMSK 1.0 - Velmor 1.x Address Book Fixer Utility\r\n" + std::string(54, '-');
inline const std::string kAddressPrompt = "Errors exist in the address book!  Fix it? (y/n): ";
inline const std::string kGroupPrompt = "Errors exist in group database!  Fix it? (y/n): ";

}  // namespace tamsk::testing
