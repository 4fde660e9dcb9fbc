// Feeds arbitrary bytes to the key decoder, with gaps (no byte within the
// wait it names) at chosen places, and checks what comes out: every key
// code is a character 1 to 255 or a scan code, no byte yields more than two
// inputs, no sequence is left pending after a gap, the wait is the Esc gap
// or the sequence bound, cursor reports stay in range, and bytes below 128
// without any ESC decode one for one into their characters.
//
// Input: byte 0 holds the gap stride k in its low seven bits (0: a gap only
// at the end; else a gap after every k-th byte; an odd k ends the input,
// dropping what is pending, before the last gap) and in its high bit the
// encoding (set: UTF-8); the rest are the terminal's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/linux/key_decoder.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t at) {
  std::fprintf(stderr, "%s (byte %zu)\n", what, at);
  std::abort();
}

tamsk::KeyCode expected_plain(std::uint8_t byte) {
  if (byte == 0) return tamsk::kKeyIgnored;
  if (byte == 127) return tamsk::kKeyBackspace;
  if (byte == 10) return tamsk::kKeyEnter;
  return byte;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsk;
  if (size == 0) return 0;
  const std::size_t stride = data[0] & 0x7F;
  const TerminalEncoding encoding = (data[0] & 0x80) != 0 ? TerminalEncoding::kUtf8 : TerminalEncoding::kSingleByte;
  const std::uint8_t* bytes = data + 1;
  const std::size_t n = size - 1;

  KeyDecoder decoder(encoding);
  std::vector<DecodedInput> out;
  std::size_t gaps = 0;
  bool any_escape = false;
  auto drain = [&] {
    while (decoder.has_input()) out.push_back(decoder.take_input());
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] == 27 || bytes[i] >= 0x80) any_escape = true;
    decoder.feed(bytes[i]);
    drain();
    if (decoder.in_sequence() && decoder.wait_for_rest() != kEscapeGap && decoder.wait_for_rest() != kSequenceBound) {
      fail("a wait that is neither the Esc gap nor the sequence bound", i);
    }
    if (out.size() > 2 * (i + 1) + gaps) fail("more inputs than bytes can give", i);
    if (stride != 0 && (i + 1) % stride == 0) {
      decoder.feed_gap();
      ++gaps;
      drain();
      if (decoder.in_sequence()) fail("a sequence pending after a gap", i);
    }
  }
  if (stride % 2 == 1) {
    // The input ends there: what is pending is dropped and yields nothing.
    const std::size_t before_end = out.size();
    decoder.drop_sequence();
    drain();
    if (out.size() != before_end) fail("the end of input yielded an input", n);
  }
  decoder.feed_gap();
  drain();
  if (decoder.in_sequence()) fail("a sequence pending after the last gap", n);

  for (std::size_t i = 0; i < out.size(); ++i) {
    const DecodedInput& input = out[i];
    if (input.kind == DecodedInput::Kind::kCursorReport) {
      if (input.position.row < 0 || input.position.row > 9998 || input.position.column < 0 ||
          input.position.column > 9998) {
        fail("a cursor report out of range", i);
      }
      continue;
    }
    const KeyCode key = input.key;
    const bool character = (key & 0xFF00) == 0 && key != 0;
    const bool scan = (key & 0xFF00) == kScanFlag;
    if (!character && !scan) fail("a key code that is neither a character nor a scan code", i);
  }
  if (!any_escape) {
    if (out.size() != n) fail("bytes below 128 without ESC did not decode one for one", out.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (out[i].kind != DecodedInput::Kind::kKey || out[i].key != expected_plain(bytes[i])) {
        fail("a plain byte decoded to another key", i);
      }
    }
  }
  return 0;
}
