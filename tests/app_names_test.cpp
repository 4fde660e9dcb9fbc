// Names as the scan and the repair show them.
#include <gtest/gtest.h>

#include "app/names.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

// Checks trim_blanks against a table of inputs and exact results, on the shared ProcessTest
// fixture.
class TrimBlanks : public ProcessTest {};

TEST_F(TrimBlanks, RemovesTrailingBlanksThenLeadingBlanksAndTabs) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Trailing tabs stay and shield the blanks before them, while leading tabs go: "x\t \t" is
  // unchanged, "\t\t" becomes empty.
  const Case cases[] = {
      {"  Alpha   ", "Alpha"}, {"\t Beta", "Beta"},  {"Gamma\t", "Gamma\t"},
      {"Gamma\t  ", "Gamma\t"}, {"     ", ""},        {"", ""},
      {" a b ", "a b"},        {"\t\t", ""},         {"x\t \t", "x\t \t"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_blanks(c.in), c.out) << '"' << c.in << '"';
}

}  // namespace
}  // namespace tamsk::testing
