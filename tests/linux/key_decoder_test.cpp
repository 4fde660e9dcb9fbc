/*
 * Feeds bytes one at a time to a KeyDecoder and compares the keys and cursor reports that come out
 * with expected ones, both written as short strings. The expectations pass through the same
 * formatting as the decoded input, so the two sides differ only where the decoding does. A byte
 * may complete an input or leave a sequence open; an open one is then settled by feed_gap(), which
 * stands for a pause, or discarded by drop_sequence(). Input is taken only after has_input() has
 * said there is some.
 */
#include "platform/linux/key_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace tamsk {
namespace {

// One decoded input written compactly: "k:0x804B" for a key, "r:4,9" for a
// cursor report, so a failing case prints readably.
std::string describe(const DecodedInput& input) {
  // The longest text is a report with two negative 32-bit numbers: 2 + 11 + 1 + 11 characters and
  // the ending nul make 26, so nothing is cut off.
  char text[32];
  if (input.kind == DecodedInput::Kind::kCursorReport) {
    std::snprintf(text, sizeof text, "r:%d,%d", input.position.row, input.position.column);
  } else {
    // Padded to four digits, so the character a prints as k:0x0061.
    std::snprintf(text, sizeof text, "k:0x%04X", input.key);
  }
  return text;
}

// Sets only the code and so relies on a default DecodedInput being of the key kind; otherwise
// describe() would print a position.
std::string key(KeyCode code) {
  DecodedInput input;
  input.key = code;
  return describe(input);
}

// Takes the position as the decoder gives it, counted from 0, while the terminal counts from 1:
// the bytes "\x1b[12;40R" are expected as report(11, 39).
std::string report(int row, int column) {
  DecodedInput input;
  input.kind = DecodedInput::Kind::kCursorReport;
  input.position = {row, column};
  return describe(input);
}

// Appends without clearing, so several calls on one vector collect the input in the order it was
// decoded.
void drain(KeyDecoder& decoder, std::vector<std::string>& out) {
  while (decoder.has_input()) out.push_back(describe(decoder.take_input()));
}

struct Case {
  const char* name;
  std::string bytes;  // arrive without a pause; a gap follows the last one
  std::vector<std::string> expected;
  TerminalEncoding encoding = TerminalEncoding::kSingleByte;
};

const KeyCode kF1 = kScanFlag | 0x3B, kF3 = kScanFlag | 0x3D, kF5 = kScanFlag | 0x3F,
              kF10 = kScanFlag | 0x44, kF11 = kScanFlag | 0x85, kF12 = kScanFlag | 0x86;
const std::string kIgnored = key(kKeyIgnored);
constexpr TerminalEncoding kUtf8 = TerminalEncoding::kUtf8;

// Several literals are split, as in "\x9b" "D", because a hex escape would take the D as another
// digit; the nul case gives its length because the string would otherwise end at the nul. What ESC
// ESC means is settled by what follows: before "[D" all of it is one ignored key, but before a
// cursor report the first ESC is the Esc key and the report still counts. On a utf-8 terminal each
// byte of a character is a key of its own, yet C2 9B acts like the single control 9B.
std::vector<Case> cases() {
  return {
      {"characters", "aZ~ \xa0\xff", {key('a'), key('Z'), key('~'), key(' '), key(0xA0), key(0xFF)}},
      {"del is backspace, lf is enter, cr stays", "\x7f\n\r\b\t",
       {key(kKeyBackspace), key(kKeyEnter), key(kKeyEnter), key(kKeyBackspace), key(kKeyTab)}},
      {"nul byte", std::string("\0x", 2), {key(kKeyIgnored), key('x')}},
      {"lone esc", "\x1b", {key(kKeyEsc)}},
      {"home forms", "\x1b[H\x1bOH\x1b[1~\x1b[7~", {key(kKeyHome), key(kKeyHome), key(kKeyHome), key(kKeyHome)}},
      {"end forms", "\x1b[F\x1bOF\x1b[4~\x1b[8~", {key(kKeyEnd), key(kKeyEnd), key(kKeyEnd), key(kKeyEnd)}},
      {"arrows", "\x1b[D\x1bOD\x1b[C\x1bOC\x1b[A\x1bOA\x1b[B\x1bOB",
       {key(kKeyLeft), key(kKeyLeft), key(kKeyRight), key(kKeyRight), key(kKeyUp), key(kKeyUp),
        key(kKeyDown), key(kKeyDown)}},
      {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {key(kKeyInsert), key(kKeyDelete), key(kKeyPageUp), key(kKeyPageDown)}},
      {"function keys", "\x1bOP\x1bOR\x1b[11~\x1b[21~\x1b[23~\x1b[24~\x1b[[A\x1b[[E",
       {key(kF1), key(kF3), key(kF1), key(kF10), key(kF11), key(kF12), key(kF1), key(kF5)}},
      {"modifiers give the same key", "\x1b[1;5D\x1b[3;2~\x1b[1;3H",
       {key(kKeyLeft), key(kKeyDelete), key(kKeyHome)}},
      {"unknown sequences swallowed whole", "\x1b[99~x\x1b[?25hy\x1b[Zz\x1bOxw\x1b[1 q!",
       {key(kKeyIgnored), key('x'), key(kKeyIgnored), key('y'), key(kKeyIgnored), key('z'),
        key(kKeyIgnored), key('w'), key(kKeyIgnored), key('!')}},
      {"alt combinations ignored", "\x1bx\x1b\x1b[D\x1b\x1b", {key(kKeyIgnored), key(kKeyIgnored), key(kKeyIgnored)}},
      {"alt with esc then a character", "\x1b\x1bq", {key(kKeyIgnored), key('q')}},
      {"cursor report", "\x1b[12;40R", {report(11, 39)}},
      {"report between keys", "a\x1b[25;80Rb", {key('a'), report(24, 79), key('b')}},
      {"esc just before a report", "\x1b\x1b[3;7R", {key(kKeyEsc), report(2, 6)}},
      {"report with one number is F3", "\x1b[3R", {key(kF3)}},
      {"control byte breaks a sequence", "\x1b[1\r", {key(kKeyIgnored), key(kKeyEnter)}},
      {"partial sequence before a gap", "\x1b[1;5", {key(kKeyIgnored)}},
      {"huge parameter", "\x1b[99999999999999~", {key(kKeyIgnored)}},
      // What terminals answer to queries, each dropped whole: DECRQSS,
      // XTVERSION, colours (OSC 10, 11) ended by BEL and by ST, the
      // clipboard (OSC 52), APC, PM and SOS.
      {"strings ended by ST or BEL", "\x1bP1$r0m\x1b\\y\x1bP>|XTerm(379)\x1b\\e\x1b]10;rgb:ffff/ffff/ffff\x07s",
       {kIgnored, key('y'), kIgnored, key('e'), kIgnored, key('s')}},
      {"osc, apc, pm and sos", "\x1b]11;rgb:0/0/0\x1b\\\x1b]52;c;eQ==\x07\x1b_Gi=1;OK\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\",
       {kIgnored, kIgnored, kIgnored, kIgnored, kIgnored}},
      {"8-bit strings, either terminator", "\x90" "1$r0m\x9c" "a\x9d" "10;rgb:1/2/3\x07" "b\x9f" "apc\x1b\\\x1bPdcs\x9c",
       {kIgnored, key('a'), kIgnored, key('b'), kIgnored, kIgnored}},
      {"8-bit keys and report", "\x9b" "D\x8fP\x9b" "3~\x9b" "7;51R",
       {key(kKeyLeft), key(kF1), key(kKeyDelete), report(6, 50)}},
      {"other c1 controls", "\x80\x85\x9c\x9ax", {kIgnored, kIgnored, kIgnored, kIgnored, key('x')}},
      {"single shifts drop the character behind them", "\x1bNx\x8eyz\x8e\r", {kIgnored, kIgnored, key('z'), kIgnored, key(kKeyEnter)}},
      {"a string cut off by the gap", "\x1b]52;c;SGVsbG8=", {kIgnored}},
      {"an 8-bit string cut off by the gap", "\x90q", {kIgnored}},
      {"a control byte breaks a string", "\x1bPab\rq", {kIgnored, key(kKeyEnter), key('q')}},
      {"a c1 control breaks a string", "\x1b]ab\x9b" "D", {kIgnored, key(kKeyLeft)}},
      {"esc and no terminator ends a string", "\x1b]2;t\x1b[Dx", {kIgnored, key(kKeyLeft), key('x')}},
      {"esc before a string was the esc key", "\x1b\x1bPx\x1b\\\x1b\x1bNq", {key(kKeyEsc), kIgnored, key(kKeyEsc), kIgnored}},
      {"esc before an 8-bit report was the esc key", "\x1b\x9b" "3;7R", {key(kKeyEsc), report(2, 6)}},
      {"a c1 control breaks a sequence", "\x1b[1\x9b" "D", {kIgnored, key(kKeyLeft)}},
      {"utf-8 characters, their c1-range continuations included", "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80",
       {key(0xC3), key(0xBC), key(0xE2), key(0x82), key(0xAC), key(0xF0), key(0x9F), key(0x98), key(0x80)}, kUtf8},
      {"utf-8 forms of c1 controls", "\xc2\x9b" "D\xc2\x9b" "5;9R\xc2\x90" "abc\xc2\x9cy",
       {key(kKeyLeft), report(4, 8), kIgnored, key('y')}, kUtf8},
      {"raw c1 controls on a utf-8 terminal", "\x9b" "C\x90x\x9c", {key(kKeyRight), kIgnored}, kUtf8},
      {"a utf-8 character in a string is its text", "\x1b]2;\xc5\x9c\x07y", {kIgnored, key('y')}, kUtf8},
      {"alt with a utf-8 character", "\x1b\xc3\xbcz", {kIgnored, key('z')}, kUtf8},
      {"a single shift drops a whole utf-8 character", "\x8e\xc3\xa4z", {kIgnored, key('z')}, kUtf8},
      {"bytes that make no utf-8 character", "\xc3" "a\xa9\xc0\xff", {key(0xC3), key('a'), key(0xA9), key(0xC0), key(0xFF)}, kUtf8},
      {"a utf-8 character cut off by the gap", "\xe2\x82", {key(0xE2), key(0x82)}, kUtf8},
  };
}

TEST(KeyDecoder, DecodesSequencesSplitAtEveryPoint) {
  for (const Case& c : cases()) {
    // Runs once more than there are bytes: "\x1b[3R" has four and is decoded five times. Split 0
    // never matches below, so that run takes everything at the end.
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      KeyDecoder decoder(c.encoding);
      std::vector<std::string> got;
      for (std::size_t i = 0; i < c.bytes.size(); ++i) {
        // Plain char may be signed, and 0xFF could then reach a wider parameter as -1.
        decoder.feed(static_cast<unsigned char>(c.bytes[i]));
        // Takes what is ready but feeds no gap, so the bytes still count as one unbroken stream.
        // Emptying the decoder halfway through a sequence must not change how the rest is read.
        if (i + 1 == split) drain(decoder, got);
      }
      // Settles what the last byte left open: a lone ESC becomes the Esc key, and "\x1b[1;5" one
      // ignored key. Without it these cases would yield nothing.
      decoder.feed_gap();
      drain(decoder, got);
      EXPECT_EQ(got, c.expected) << c.name << ", split after byte " << split;
      // Whatever the bytes were, a gap leaves no sequence open, so the next byte starts afresh.
      EXPECT_FALSE(decoder.in_sequence()) << c.name;
    }
  }
}

// A lone ESC waits only the Esc gap; whatever else has begun waits the
// bound, so a terminal's answer split across reads is still dropped whole.
TEST(KeyDecoder, WaitsTheGapOnlyForALoneEsc) {
  struct Wait {
    std::string bytes;
    std::chrono::milliseconds wait;
    TerminalEncoding encoding = TerminalEncoding::kSingleByte;
  };
  // ESC ESC and ESC N wait the short gap like the lone ESC. Once a sequence or string has been
  // opened the longer bound applies, even when the last byte is again an ESC, as in
  // "\x1b]2;x\x1b", since that ESC may be the first half of the terminator.
  const Wait waits[] = {
      {"\x1b", kEscapeGap},        {"\x1b\x1b", kEscapeGap},   {"\x1bN", kEscapeGap},
      {"\x1b[", kSequenceBound},   {"\x1b[1;", kSequenceBound}, {"\x1bP", kSequenceBound},
      {"\x9d" "2;", kSequenceBound}, {"\x1b]2;x\x1b", kSequenceBound},
      {"\xc3", kSequenceBound, kUtf8},
  };
  for (const Wait& w : waits) {
    KeyDecoder decoder(w.encoding);
    for (unsigned char b : w.bytes) decoder.feed(b);
    EXPECT_TRUE(decoder.in_sequence()) << w.bytes;
    // Nothing is handed out early, not even for C3, which on a utf-8 terminal may still become a
    // character.
    EXPECT_FALSE(decoder.has_input()) << w.bytes;
    EXPECT_EQ(decoder.wait_for_rest(), w.wait) << w.bytes;
  }
}

TEST(KeyDecoder, GapSeparatesEscFromWhatFollows) {
  KeyDecoder decoder;
  std::vector<std::string> got;
  decoder.feed(27);
  EXPECT_TRUE(decoder.in_sequence());
  EXPECT_FALSE(decoder.has_input());  // an ESC alone is not yet a key
  // The pause makes the ESC a key of its own. Without it the same three bytes would be a single
  // Left key.
  decoder.feed_gap();
  for (unsigned char b : std::string("[D")) decoder.feed(b);
  drain(decoder, got);
  EXPECT_EQ(got, (std::vector<std::string>{key(kKeyEsc), key('['), key('D')}));

  got.clear();
  // A gap with nothing open has no effect, so one may be fed after a completed key too.
  decoder.feed_gap();  // nothing pending: no key
  drain(decoder, got);
  EXPECT_TRUE(got.empty());
}

// At the end of input a pending sequence is dropped: a lone ESC that nothing
// followed is not the Esc key, and part of a sequence yields nothing.
TEST(KeyDecoder, EndOfInputDropsWhatIsPending) {
  for (const std::string pending : {"\x1b", "\x1b[1;", "\x1bO", "\x1b\x1b", "\x1b[[", "\x1bPab", "\x9d", "\xc3"}) {
    KeyDecoder decoder(kUtf8);
    std::vector<std::string> got;
    // The a in front is already decoded when the pending bytes arrive and must outlive the drop.
    // C3 is left pending only because this decoder is set to utf-8.
    for (unsigned char b : "a" + pending) decoder.feed(b);
    // Has to come before the gap: fed first, the gap would turn the lone ESC into the Esc key.
    // Afterwards the gap finds nothing and adds no input.
    decoder.drop_sequence();
    decoder.feed_gap();
    drain(decoder, got);
    EXPECT_EQ(got, std::vector<std::string>{key('a')}) << pending.size();
    EXPECT_FALSE(decoder.in_sequence());
  }
}

TEST(KeyDecoder, KeyIsHeldUntilItsSequenceEnds) {
  KeyDecoder decoder;
  // Checked after each of the three bytes, as a key handed out at "\x1b[" would leave the 3 and
  // the ~ to arrive as typed characters.
  for (unsigned char b : std::string("\x1b[3")) {
    decoder.feed(b);
    EXPECT_FALSE(decoder.has_input());
    EXPECT_TRUE(decoder.in_sequence());
  }
  decoder.feed('~');
  // Ends the test here on failure, so that take_input() is not called on an empty decoder.
  ASSERT_TRUE(decoder.has_input());
  EXPECT_EQ(decoder.take_input().key, kKeyDelete);
  // The final byte closes the sequence by itself, with no gap fed, so a complete key never has to
  // wait for a pause.
  EXPECT_FALSE(decoder.in_sequence());
}

}  // namespace
}  // namespace tamsk
