// The forms in which a table's bytes are written: as stored, as code page
// 437 characters in UTF-8, visibly; and the character a console shows.
#include "platform/table_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/emulation.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace tamsk {
namespace {

std::string every_byte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

std::string shown(std::string_view bytes, TableTextForm form) {
  std::string out = "<";
  append_table_text(out, bytes, form);
  return out;
}

// The system's own converter for code page 437, one byte: its UTF-16
// character, or 0 when it has none.
char16_t system_code_page_437(unsigned char byte) {
#ifdef _WIN32
  const char in = static_cast<char>(byte);
  wchar_t out = 0;
  return ::MultiByteToWideChar(437, 0, &in, 1, &out, 1) == 1 ? static_cast<char16_t>(out) : 0;
#else
  const iconv_t converter = ::iconv_open("UTF-16LE", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) return 0;
  char in = static_cast<char>(byte);
  unsigned char out[4] = {};
  char* in_at = &in;
  char* out_at = reinterpret_cast<char*>(out);
  std::size_t in_left = 1, out_left = sizeof out;
  const std::size_t done = ::iconv(converter, &in_at, &in_left, &out_at, &out_left);
  ::iconv_close(converter);
  if (done == static_cast<std::size_t>(-1) || out_left != 2) return 0;
  return static_cast<char16_t>(out[0] | out[1] << 8);
#endif
}

// Printable ASCII and the upper half are code page 437 as the system knows
// it; the control bytes are the symbols the PC shows for them.
TEST(TableText, CodePage437IsTheSystemsCodePageWithTheSymbolsOfTheControlBytes) {
  using testing::kEmulator;
  if (kEmulator != nullptr && system_code_page_437('A') == 0) {
    GTEST_SKIP() << "the C library run by " << kEmulator << " has no code page converters: a cross build's "
                 << "library directory holds no gconv modules";
  }
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;
    EXPECT_EQ(code_page_437_character(static_cast<unsigned char>(b)), system_code_page_437(static_cast<unsigned char>(b)))
        << "byte " << b;
  }
  EXPECT_EQ(code_page_437_character(0x00), u' ');
  EXPECT_EQ(code_page_437_character(0x01), u'\u263A');
  EXPECT_EQ(code_page_437_character(0x07), u'\u2022');
  EXPECT_EQ(code_page_437_character(0x1B), u'\u2190');
  EXPECT_EQ(code_page_437_character(0x1F), u'\u25BC');
  EXPECT_EQ(code_page_437_character(0x7F), u'\u2302');
}

TEST(TableText, EachFormOfAName) {
  struct Case {
    const char* name;
    std::string bytes;
    TableTextForm form;
    std::string expected;
  };
  const Case cases[] = {
      {"as stored, every byte", every_byte(), TableTextForm::kAsStored, every_byte()},
      {"code page 437", "G\x81nther M\x94ller, \x90, \xc4\x84", TableTextForm::kCodePage437,
       "G\u00fcnther M\u00f6ller, \u00c9, \u2500\u00e4"},
      {"code page 437, control bytes", "\x1b]2;x\x07\r\n\t\b\x05\x7f\x9b", TableTextForm::kCodePage437,
       "\u2190]2;x\u2022\u266a\u25d9\u25cb\u25d8\u2663\u2302\u00a2"},
      {"visible", "G\x81nther \x1b]2;x\x07\\\t\x7f\x9b\xff ~", TableTextForm::kVisible,
       "G\\x81nther \\x1b]2;x\\x07\\\\x09\\x7f\\x9b\\xff ~"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.bytes, c.form), "<" + c.expected) << c.name;
}

// Whatever a name holds, what a terminal receives has no control byte and
// no lone byte from 128 to 159, and decodes as UTF-8 into one character a
// byte; the visible form is printable ASCII alone.
TEST(TableText, NoByteOfANameReachesATerminalAsControl) {
  const std::string utf8 = shown(every_byte(), TableTextForm::kCodePage437).substr(1);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < utf8.size(); ++characters) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    ASSERT_FALSE(lead < 0x20 || lead == 0x7F) << "control byte at " << i;
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    ASSERT_TRUE(lead < 0x80 || lead >= 0xC2) << "no lead byte at " << i;
    for (std::size_t k = 1; k < length; ++k) {
      ASSERT_LT(i + k, utf8.size());
      ASSERT_EQ(static_cast<unsigned char>(utf8[i + k]) & 0xC0, 0x80) << "at " << i + k;
    }
    i += length;
  }
  EXPECT_EQ(characters, 256u);
  for (const char c : shown(every_byte(), TableTextForm::kVisible).substr(1)) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
  }
}

TEST(TableText, AConsoleShowsTheCodePagesCharacterUnlessItIsAControl) {
  EXPECT_EQ(console_character(0x81, u'\u00fc'), u'\u00fc');           // 437 or 850
  EXPECT_EQ(console_character(0xE9, u'\u00e9'), u'\u00e9');           // 1252: é
  EXPECT_EQ(console_character(0x9B, u'\u009b'), u'\u00a2');           // Latin-1's CSI
  EXPECT_EQ(console_character(0x90, 0), u'\u00c9');                   // no character
  EXPECT_EQ(console_character(0x1B, u'\u001b'), u'\u2190');           // ESC
  EXPECT_EQ(console_character(0x0D, u'\u266a'), u'\u266a');           // a control byte
  EXPECT_EQ(console_character(0x7F, u'\u007f'), u'\u2302');
  EXPECT_EQ(console_character('A', u'A'), u'A');
}

}  // namespace
}  // namespace tamsk
