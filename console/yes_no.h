// The yes/no question: the prompt, the one-line reply editor behind it, and
// the text test that decides whether a reply means yes. Keys come from
// platform().keyboard, the cursor is read and set through platform().screen;
// the question goes to standard output as one message (write_message), and
// every character the editor writes after it through write_text.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/terminal.h"

namespace tamsk {

inline constexpr std::size_t kEditBufferSize = 256;
inline constexpr int kMaxReplyLength = 255;

// kAccepted: Enter; kCancelled: Esc; kEnded: the keyboard's input ended
// (kKeyEndOfInput) before either.
enum class EditResult { kAccepted, kCancelled, kEnded };

// Writes a line break and `prompt`, lets the user edit a reply and ends with
// one carriage return. On Enter, `answer` receives the first capacity - 1
// bytes of the reply and a NUL; on Esc it is not written at all. When input
// ends first, `answer` becomes empty, which is no: a reply never given must
// not let an earlier one stand, as Esc does.
// REQUIRES: 2 <= capacity <= kEditBufferSize; `answer` holds `capacity` bytes.
void read_answer(char* answer, std::size_t capacity, std::string_view prompt);

// Edits the NUL-terminated text in `buffer` starting from an empty field at
// the current cursor position, until Enter (kAccepted), Esc (kCancelled) or
// the end of input (kEnded).
// The text never exceeds max_length characters and buffer[max_length] stays
// NUL.
// REQUIRES: buffer holds max_length + 1 bytes, all NUL; 1 <= max_length <= 255.
EditResult edit_line(char* buffer, int max_length);

// Waits until the keyboard has a key and returns it, not echoed.
KeyCode read_key();

// True when `needle` occurs as one run of exactly equal bytes in `haystack`.
// An empty needle or an empty haystack gives false.
bool contains_text(std::string_view haystack, std::string_view needle);

}  // namespace tamsk
