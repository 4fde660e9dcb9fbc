// How the bytes of a table's names are written: as they are stored into a
// file or a pipe, and as characters on a terminal or console, never as
// control. Velmor stores names in the DOS code page 437; the Linux output
// and the Windows console both take their characters from here.
#pragma once

#include <string>
#include <string_view>

namespace tamsk {

enum class TableTextForm {
  kAsStored,     // every byte as it is
  kCodePage437,  // every byte as its code page 437 character, in UTF-8
  kVisible,      // printable ASCII (32 to 126) as it is, every other byte as
                 // \x and two lower-case hex digits
};

// The character a DOS console shows for `byte` in code page 437: a blank
// for 0, the symbols from U+263A (1) to U+25BC (31) for the control bytes,
// U+2302 for 127, ASCII for 32 to 126, the letters, signs and box drawing
// of the code page for 128 to 255.
char16_t code_page_437_character(unsigned char byte);

// Appends `bytes` to `out` in `form`. In the two forms for a terminal no
// byte of the result is a control byte (0 to 31, 127) or an unpaired byte
// from 128 to 159, whatever `bytes` holds; every byte gives one character.
void append_table_text(std::string& out, std::string_view bytes, TableTextForm form);

// The character a console shows for the table byte `byte`, given what the
// console's code page makes of it (`in_code_page`, 0 when it has no
// character for it): that character, unless the byte is a control byte or
// the code page's character is a control character (C0, DEL or C1), where
// code page 437 gives it.
char16_t console_character(unsigned char byte, char16_t in_code_page);

}  // namespace tamsk
