// End to end: the names of the tables on a terminal, the built program on a
// pseudo-terminal and, where tmux is installed, in a terminal emulator. On a
// terminal a name is shown as characters and never acts on it; what the
// terminal itself sends is never taken as the reply; into a file the bytes
// are those of the table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/dbf_writer.h"
#include "tests/support/program_texts.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

const std::string kUtf8Locale = "LANG=C.UTF-8";

std::string line(const std::string& text) { return "\r\n" + text; }

// A name as the table holds it, and as a terminal is to show it under a
// UTF-8 locale and under any other.
struct Name {
  std::string stored;
  std::string utf8;
  std::string visible;
};

// Names that would act on a terminal if written to it as they are: queries
// whose answers would arrive as keys, screen and window changes, C1
// controls, control bytes, a NUL (the field's text ends there) and half a
// sequence. A few have their shown forms spelled out; all are checked for
// control bytes.
const std::vector<Name>& hostile_address_names() {
  static const std::vector<Name> names = {
      {"A\x1b]2;PWNED\x07", "A\u2190]2;PWNED\u2022", "A\\x1b]2;PWNED\\x07"},  // window title
      {"B\x1b]52;c;cHduZWQ=\x07", "", ""},                                      // clipboard
      {"C\x1b]8;;http://x.example/\x1b\\link\x1b]8;;\x1b\\", "", ""},           // hyperlink
      {"D\x1bP$qm\x1b\\", "D\u2190P$qm\u2190\\", "D\\x1bP$qm\\x1b\\"},         // DECRQSS
      {"E\x1b[>0q", "", ""},                                                    // XTVERSION
      {"F\x1b]10;?\x07", "", ""},                                               // colour query
      {"G\x1b G", "", ""},                                                      // 8-bit answers
      {"H\x05", "H\u2663", "H\\x05"},                                           // answerback
      {"I\x1b[2J\x1b[H", "", ""},                                               // erase
      {"J\rAddress book okay!\x1b[K", "J\u266aAddress book okay!\u2190[K",
       "J\\x0dAddress book okay!\\x1b[K"},                                      // its own line
      {"K\x9b" "2J\x90x\x9dy", "K\u00a2" "2J\u00c9x\u00a5y", "K\\x9b" "2J\\x90x\\x9dy"},  // C1
      {"L\x07\b\b\x7f", "L\u2022\u25d8\u25d8\u2302", "L\\x07\\x08\\x08\\x7f"},  // BEL BS DEL
      {"M\nN", "", ""},                                                         // LF
      {std::string("O\0\x1b[2J", 6), "O", "O"},                                 // NUL
      {"P\t\x0e\x1b(0q", "", ""},                                               // line drawing
      {"Q\x1b]0;", "Q\u2190]0;", "Q\\x1b]0;"},                                  // half an OSC
  };
  return names;
}

const std::vector<Name>& hostile_group_names() {
  static const std::vector<Name> names = {
      {"R\x1b]2;PWNED\x07", "", ""},
      {"S\rGroup Book Okay!", "S\u266aGroup Book Okay!", "S\\x0dGroup Book Okay!"},
      {"T\x1b[5m\x9b" "31m", "", ""},
  };
  return names;
}

const std::vector<Name>& code_page_437_address_names() {
  static const std::vector<Name> names = {
      {"G\x81nther M\x94ller", "G\u00fcnther M\u00f6ller", "G\\x81nther M\\x94ller"},
      {"J\x81rgen Wei\xe1", "J\u00fcrgen Wei\u00df", "J\\x81rgen Wei\\xe1"},
      {"\x90mile B\x84" "cker", "\u00c9mile B\u00e4cker", "\\x90mile B\\x84" "cker"},
      {"\xc4\xc4 Liste \xc4\xc4", "\u2500\u2500 Liste \u2500\u2500", "\\xc4\\xc4 Liste \\xc4\\xc4"},
  };
  return names;
}

const std::vector<Name>& code_page_437_group_names() {
  static const std::vector<Name> names = {
      {"Gr\x81n", "Gr\u00fcn", "Gr\\x81n"},
      {"\x8e\x99\x9a", "\u00c4\u00d6\u00dc", "\\x8e\\x99\\x9a"},
  };
  return names;
}

// The text of a name as the program holds it: up to its first NUL.
std::string held(const Name& name) { return name.stored.substr(0, name.stored.find('\0')); }

std::string row_name(int i) { return "Row " + std::to_string(i); }
std::string group_row_name(int i) { return "Grp " + std::to_string(i); }

// Each name is the later of a pair of its own number, after a plain one:
// every name is shown in a "Duplicate:" line and, answered y, in a
// "Fixing" line.
void write_pairs_with(const std::vector<Name>& address, const std::vector<Name>& groups) {
  std::vector<DbfRow> address_rows, group_rows;
  for (std::size_t i = 0; i < address.size(); ++i) {
    address_rows.push_back(address_row(row_name(static_cast<int>(i)), static_cast<long long>(i) + 1));
    address_rows.push_back(address_row(address[i].stored, static_cast<long long>(i) + 1));
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    group_rows.push_back(group_row(group_row_name(static_cast<int>(i)), static_cast<long long>(i) + 1));
    group_rows.push_back(group_row(groups[i].stored, static_cast<long long>(i) + 1));
  }
  write_dbf("address.dbf", address_layout(), address_rows);
  write_dbf("group.dbf", group_layout(), group_rows);
  write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
}

// The output of such a run, each name in the form `shown` gives it.
template <typename Shown>
std::string pairs_output(const std::vector<Name>& address, const std::vector<Name>& groups, const std::string& address_echo,
                         const std::string& group_echo, bool repaired, Shown shown) {
  std::string out = kBanner + line("Scanning Address Book for duplicate entries:");
  for (std::size_t i = 0; i < address.size(); ++i) {
    out += line("Duplicate: " + row_name(static_cast<int>(i)) + ", " + shown(address[i]));
  }
  out += line("") + line(kAddressPrompt) + address_echo + "\r";
  if (repaired) {
    for (const Name& name : address) out += line("\tFixing User: " + shown(name));
  }
  out += line("Scanning Group Database for duplicate entries:");
  for (std::size_t i = 0; i < groups.size(); ++i) {
    out += line("\tDuplicate: " + group_row_name(static_cast<int>(i)) + ", " + shown(groups[i]));
  }
  out += line(kGroupPrompt) + group_echo + "\r";
  if (repaired) {
    for (const Name& name : groups) out += line("\tFixing Group: " + shown(name));
  }
  return out + line("Shutting Down!");
}

// The later row of every pair renumbered, above the record count.
void expect_repaired(std::size_t address_pairs, std::size_t group_pairs) {
  const std::vector<std::int32_t> address = table_numbers("address.dbf", kAddressNumberOffset);
  const std::vector<std::int32_t> groups = table_numbers("group.dbf", kGroupNumberOffset);
  ASSERT_EQ(address.size(), 2 * address_pairs);
  ASSERT_EQ(groups.size(), 2 * group_pairs);
  for (std::size_t i = 0; i < address_pairs; ++i) {
    EXPECT_EQ(address[2 * i], static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(address[2 * i + 1], static_cast<std::int32_t>(2 * address_pairs + 1 + i));
  }
  for (std::size_t i = 0; i < group_pairs; ++i) {
    EXPECT_EQ(groups[2 * i + 1], static_cast<std::int32_t>(2 * group_pairs + 1 + i));
  }
}

// The bytes the program wrote to the terminal, without its own cursor query
// and moves: the terminal's line discipline wrote each LF as CR LF.
std::string without_cursor_sequences(const std::string& terminal) {
  static const std::regex own("\x1b\\[[0-9]*(;[0-9]+)?[nHABCD]");
  static const std::regex line_feed("\r\n");
  return std::regex_replace(std::regex_replace(terminal, own, ""), line_feed, "\n");
}

// Where `text` holds a control byte other than CR, LF and TAB, an invalid
// UTF-8 sequence or a C1 control in its UTF-8 form (utf8), or any byte from
// 128 up (not utf8); npos when it holds none.
std::size_t first_unsafe_byte(const std::string& text, bool utf8) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\r' && b != '\n' && b != '\t') || b == 0x7F) return i;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (!utf8 || b < 0xC2 || b > 0xEF) return i;
    const std::size_t length = b < 0xE0 ? 2 : 3;
    if (i + length > text.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return i;
    }
    if (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return i;
    i += length;
  }
  return std::string::npos;
}

struct Locale {
  const char* title;
  std::vector<std::string> environment;
  bool utf8;
};

const Locale kLocales[] = {{"UTF-8 locale", {kUtf8Locale}, true}, {"C locale", {"LANG=C"}, false}};

std::string shown_in(const Name& name, bool utf8) { return utf8 ? name.utf8 : name.visible; }

// Options for a run under `locale` with standard output on the terminal.
PtyOptions on_terminal(const Locale& locale) {
  PtyOptions options;
  options.output_to_terminal = true;
  options.utf8_screen = locale.utf8;
  options.child.environment = locale.environment;
  return options;
}

// Runs tamsk in the current directory, typing `reply` and Enter at both
// questions.
PtyResult run_replying(const std::string& reply, const PtyOptions& options) {
  return run_in_pty({TAMSK_BINARY, {}, "."},
                    {wait_for_output(kAddressPrompt), wait_for_key_mode(), type_keys(reply + "\r"),
                     wait_for_output(kGroupPrompt), wait_for_key_mode(), type_keys(reply + "\r")},
                    options);
}

// A terminal that answers every query it is sent: not one reaches it, the
// program's own cursor query aside; what it shows has no control byte but
// the program's own, and each name shows as its characters; a y at each
// question repairs.
TEST(AppTerminalNames, HostileNamesNeverActOnTheTerminal) {
  for (const Locale& locale : kLocales) {
    SCOPED_TRACE(locale.title);
    ScratchDir dir;
    write_pairs_with(hostile_address_names(), hostile_group_names());
    PtyOptions options = on_terminal(locale);
    options.answer_other_queries = true;
    const PtyResult r = run_replying("y", options);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.settings_restored);
    EXPECT_EQ(r.other_queries_answered, 0);
    EXPECT_GE(r.cursor_queries, 2);
    const std::string shown = without_cursor_sequences(r.terminal);
    const std::size_t unsafe = first_unsafe_byte(shown, locale.utf8);
    EXPECT_EQ(unsafe, std::string::npos) << "at ..." << shown.substr(unsafe == std::string::npos ? 0 : unsafe, 40);
    for (const Name& name : hostile_address_names()) {
      const std::string form = shown_in(name, locale.utf8);
      if (form.empty()) continue;
      EXPECT_NE(shown.find(", " + form + "\r\n"), std::string::npos) << form;
      EXPECT_NE(shown.find("\r\n\tFixing User: " + form + "\r\n"), std::string::npos) << form;
    }
    EXPECT_NE(shown.find("\r\n\tDuplicate: Grp 1, " + shown_in(hostile_group_names()[1], locale.utf8)),
              std::string::npos);
    EXPECT_EQ(shown.find("\r\n\tAddress book okay!"), std::string::npos);
    EXPECT_EQ(shown.find("\r\n\tGroup Book Okay!"), std::string::npos);
    expect_repaired(hostile_address_names().size(), hostile_group_names().size());
  }
}

// With standard output in a file, as without a terminal, the names are the
// table's bytes, the same under either locale.
TEST(AppTerminalNames, IntoAFileEveryNameIsItsBytes) {
  struct Case {
    const char* title;
    const std::vector<Name>* address;
    const std::vector<Name>* groups;
  };
  const Case tables[] = {{"hostile names", &hostile_address_names(), &hostile_group_names()},
                         {"code page 437", &code_page_437_address_names(), &code_page_437_group_names()}};
  for (const Case& c : tables) {
    for (const Locale& locale : kLocales) {
      SCOPED_TRACE(std::string(c.title) + ", " + locale.title);
      const auto as_held = [](const Name& name) { return held(name); };
      {
        ScratchDir dir;
        write_pairs_with(*c.address, *c.groups);
        PtyOptions options;
        options.child.environment = locale.environment;
        const PtyResult r = run_replying("y", options);
        ASSERT_EQ(r.failure, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, pairs_output(*c.address, *c.groups, "y", "y", true, as_held));
      }
      ScratchDir dir;
      write_pairs_with(*c.address, *c.groups);
      ChildSetup setup;
      setup.environment = locale.environment;
      const PtyResult r = run_without_terminal({TAMSK_BINARY, {}, "."}, setup);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.output, pairs_output(*c.address, *c.groups, "", "", false, as_held));
    }
  }
}

// On a terminal under a UTF-8 locale the code page's letters are letters;
// under another, every byte outside printable ASCII is \x and its hex
// digits. The locale is LC_ALL's, else LC_CTYPE's, else LANG's, and a UTF-8
// locale that is not installed is still UTF-8.
TEST(AppTerminalNames, CodePage437NamesShowAsTheirCharacters) {
  const Locale locales[] = {
      kLocales[0],
      kLocales[1],
      {"LC_ALL over LANG", {"LANG=C.UTF-8", "LC_ALL=C"}, false},
      {"LC_CTYPE over LANG", {"LANG=C", "LC_CTYPE=C.utf8"}, true},
      {"a UTF-8 locale not installed", {"LANG=xx_YY.UTF-8@euro"}, true},
      {"a locale not installed, of another codeset", {"LANG=xx_YY.ISO-8859-1"}, false},
  };
  for (const Locale& locale : locales) {
    SCOPED_TRACE(locale.title);
    ScratchDir dir;
    write_pairs_with(code_page_437_address_names(), code_page_437_group_names());
    const PtyResult r = run_replying("n", on_terminal(locale));
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_code, 0);
    const auto in_locale = [&](const Name& name) { return shown_in(name, locale.utf8); };
    EXPECT_EQ(without_cursor_sequences(r.terminal),
              pairs_output(code_page_437_address_names(), code_page_437_group_names(), "n", "n", false, in_locale));
    // The screen has the letters in their columns.
    bool found = false;
    for (const std::string& row : r.screen) {
      found = found || row.rfind("Duplicate: Row 0, " + in_locale(code_page_437_address_names()[0]) + "....", 0) == 0;
    }
    EXPECT_TRUE(found);
  }
}

// The terminal's answers to queries that others sent, arriving while the
// question waits, and the program's own cursor reports as 8-bit controls
// (as a terminal switched to them sends them): the reply holds only the
// keys typed, and y repairs. A string cut off by the bound is dropped too.
TEST(AppTerminalNames, TheTerminalsAnswersNeverReachTheReply) {
  const std::string answers_then_y =
      "\x1bP1$r0m\x1b\\" "\x1bP>|XTerm(379)\x1b\\" "\x1b]10;rgb:ffff/ffff/ffff\x07" "y"
      "\x1b]11;rgb:0000/0000/0000\x1b\\" "\x90" "1$r0m\x9c" "\x9d" "10;rgb:0/0/0\x07"
      "\x9f" "apc\x9c" "\x1b^pm\x1b\\" "\x1bXsos\x1b\\" "\x1bN" "a\x8e" "b\r";
  struct Case {
    const char* title;
    std::string locale;
    std::string introducer;
    std::vector<PtyStep> address_keys;
  };
  const auto pause = [](int ms) { return pause_for(std::chrono::milliseconds{ms}); };
  const Case cases[] = {
      {"answers around the y", "LANG=C", "\x1b[", {type_keys(answers_then_y)}},
      {"8-bit reports", "LANG=C", "\x9b", {type_keys(answers_then_y)}},
      {"8-bit reports in UTF-8", kUtf8Locale, "\xc2\x9b", {type_keys(answers_then_y)}},
      {"a string cut off", kUtf8Locale, "\x1b[",
       {type_keys("\x1b]52;c;eXl5"), pause(400), type_keys("y"), pause(100), type_keys("\r")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    write_pairs_with({{"Bob", "", ""}}, {{"Red", "", ""}});
    PtyOptions options;
    options.report_introducer = c.introducer;
    options.child.environment = {c.locale};
    std::vector<PtyStep> steps = {wait_for_output(kAddressPrompt), wait_for_terminal("\x1b[6n")};
    steps.insert(steps.end(), c.address_keys.begin(), c.address_keys.end());
    steps.push_back(wait_for_output(kGroupPrompt));
    steps.push_back(type_keys("\x1b]10;rgb:1/2/3\x1b\\Y\x9b" "5;9R\r"));
    const PtyResult r = run_in_pty({TAMSK_BINARY, {}, "."}, steps, options);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find(line(kAddressPrompt) + "y\r" + line("\tFixing User: Bob")), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(line(kGroupPrompt) + "Y\r" + line("\tFixing Group: Red")), std::string::npos)
        << r.output;
    expect_repaired(1, 1);
  }
}

// A terminal that answers the first cursor query and no later one: from the
// address question on its cursor is followed, through the "Fixing" and
// group lines whose names take three bytes a character, to the group
// question, where a reply that wraps is edited. The screen ends as on a
// terminal that answers every query: the followed cursor counted each
// character as one column (counting bytes, it would take each such line for
// two rows and the field for the last row of the screen).
TEST(AppTerminalNames, TheFollowedCursorCountsANameByItsCharacters) {
  const std::string box(24, '\xc4');
  std::vector<Name> address = {{"Ann", "", ""}};
  for (int i = 0; i < 3; ++i) address.push_back({box, "", ""});
  std::vector<Name> groups;
  for (int i = 0; i < 6; ++i) groups.push_back({std::string(20, '\xcd'), "", ""});
  std::string reply;
  for (int i = 0; i < 40; ++i) reply += static_cast<char>('a' + i % 26);
  PtyResult runs[2];
  for (int answering = 0; answering < 2; ++answering) {
    SCOPED_TRACE(answering ? "answering" : "answering once");
    ScratchDir dir;
    // One run of four in the address table: three "Fixing" lines.
    std::vector<DbfRow> rows;
    for (const Name& name : address) rows.push_back(address_row(name.stored, 7));
    write_dbf("address.dbf", address_layout(), rows);
    rows.clear();
    for (std::size_t i = 0; i < groups.size(); ++i) {
      rows.push_back(group_row(group_row_name(static_cast<int>(i)), static_cast<long long>(i) + 1));
      rows.push_back(group_row(groups[i].stored, static_cast<long long>(i) + 1));
    }
    write_dbf("group.dbf", group_layout(), rows);
    write_dbf("config.dbf", config_layout(), {config_row(1, 1)});
    PtyOptions options;
    options.start_row = 0;
    options.output_to_terminal = true;
    options.utf8_screen = true;
    options.answered_queries_limit = answering ? -1 : 1;
    options.child.environment = {kUtf8Locale};
    PtyResult& r = runs[answering];
    r = run_in_pty({TAMSK_BINARY, {}, "."},
                   {wait_for_output(kAddressPrompt), wait_for_key_mode(), type_keys("y\r"),
                    wait_for_output(kGroupPrompt), wait_for_key_mode(), type_keys(reply + "\x1b[HX\x1b[F\x7f\r")},
                   options);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_code, 0);
  }
  EXPECT_EQ(runs[0].screen, runs[1].screen);
  EXPECT_EQ(runs[0].cursor_row, runs[1].cursor_row);
  EXPECT_EQ(runs[0].cursor_column, runs[1].cursor_column);
  // The reply wrapped onto the row below the prompt, which is not the last.
  const std::string edited = "X" + reply.substr(1, 38);
  bool found = false;
  for (std::size_t i = 0; i + 2 < runs[1].screen.size(); ++i) {
    found = found || (runs[1].screen[i] == kGroupPrompt + edited.substr(0, 32) &&
                      runs[1].screen[i + 1].rfind(edited.substr(32) + " ", 0) == 0);
  }
  EXPECT_TRUE(found);
}

// Under umask 000 the temporary indexes, there while the group question
// waits, are the user's alone.
TEST(AppTerminalNames, TheRunsFilesAreTheUsersAloneUnderUmaskZero) {
  ScratchDir dir;
  write_pairs_with({{"Bob", "", ""}}, {{"Red", "", ""}});
  std::vector<int> modes;
  PtyOptions options;
  options.child.umask = 0;
  const PtyResult r = run_in_pty({TAMSK_BINARY, {}, "."},
                                 {wait_for_output(kAddressPrompt), type_keys("n\r"), wait_for_output(kGroupPrompt),
                                  run_action([&] {
                                    for (const char* name : {"temp0000.fdx", "temp0001.fdx"}) {
                                      struct stat info;
                                      modes.push_back(::stat(name, &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1);
                                    }
                                  }),
                                  type_keys("n\r")},
                                 options);
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(modes, (std::vector<int>{0600, 0600}));
}

// tmux, a terminal emulator: run commands on a server of the test's own.
class Tmux {
 public:
  explicit Tmux(const std::string& directory) : socket_(directory + "/tmux.socket") {}
  ~Tmux() { run("kill-server"); }

  static bool installed() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  // Runs `tmux ARGUMENTS`; returns what it printed.
  std::string run(const std::string& arguments) const {
    const std::string command = "LANG=C.UTF-8 tmux -S '" + socket_ + "' -f /dev/null " + arguments + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char chunk[4096];
      std::size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
      ::pclose(pipe);
    }
    return out;
  }

  std::string screen() const { return run("capture-pane -p -t tamsk"); }

  // Waits up to ten seconds for `text` on the screen, where lines end
  // without their trailing blanks.
  bool wait_for(std::string text) const {
    text.erase(text.find_last_not_of(' ') + 1);
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
    return false;
  }

 private:
  std::string socket_;
};

// In tmux: the code page's letters under a UTF-8 locale and \x forms under
// C; the hostile names neither retitle the window nor erase or overwrite a
// line, and no answer of tmux's reaches the reply: y repairs.
TEST(AppTerminalNames, InTmuxNamesAreCharactersAndActOnNothing) {
  if (!Tmux::installed()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* title;
    const std::vector<Name>* address;
    const std::vector<Name>* groups;
    std::string locale;
    bool utf8;
  };
  const Case cases[] = {
      {"code page 437, UTF-8", &code_page_437_address_names(), &code_page_437_group_names(), "C.UTF-8", true},
      {"code page 437, C", &code_page_437_address_names(), &code_page_437_group_names(), "C", false},
      {"hostile names, UTF-8", &hostile_address_names(), &hostile_group_names(), "C.UTF-8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    write_pairs_with(*c.address, *c.groups);
    Tmux tmux(dir.path());
    tmux.run("new-session -d -s tamsk -x 100 -y 80 -c '" + dir.path() + "' \"env LANG=" + c.locale +
             " LC_ALL= LC_CTYPE= '" + TAMSK_BINARY + "'; echo; echo ENDED; sleep 60\"");
    const std::string title = tmux.run("display-message -p -t tamsk '#{pane_title}'");
    ASSERT_TRUE(tmux.wait_for(kAddressPrompt)) << tmux.screen();
    tmux.run("send-keys -t tamsk y Enter");
    ASSERT_TRUE(tmux.wait_for(kGroupPrompt)) << tmux.screen();
    tmux.run("send-keys -t tamsk y Enter");
    ASSERT_TRUE(tmux.wait_for("ENDED")) << tmux.screen();
    const std::string screen = tmux.screen();
    EXPECT_NE(screen.find("TAMSK 1.0 - Velmor 1.x Address Book Fixer Utility\n"), std::string::npos) << screen;
    for (std::size_t i = 0; i < c.address->size(); ++i) {
      const std::string form = shown_in((*c.address)[i], c.utf8);
      if (form.empty()) continue;
      EXPECT_NE(screen.find("\nDuplicate: " + row_name(static_cast<int>(i)) + ", " + form + "\n"), std::string::npos)
          << form << "\n" << screen;
    }
    EXPECT_NE(screen.find(kAddressPrompt + "y\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find(kGroupPrompt + "y\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\nAddress book okay!"), std::string::npos) << screen;
    EXPECT_EQ(tmux.run("display-message -p -t tamsk '#{pane_title}'"), title);
    expect_repaired(c.address->size(), c.groups->size());
  }
}

}  // namespace
}  // namespace tamsk::testing
