// The process services: console output, the run-time error report and its
// exit, the checked whole write and blanking read, the close list, the stack
// guard.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "console/close_list.h"
#include "console/memory_pool.h"
#include "console/console.h"
#include "console/process_state.h"
#include "console/run_time_error.h"
#include "console/stack_guard.h"
#include "console/start_up.h"
#include "tests/support/process_fixture.h"

namespace tamsk::testing {
namespace {

class ConsoleTest : public ProcessTest {};

// A message is its line break and its text, in one write (two writes, the
// line break and the text, before messages were written whole); the reply
// editor's bytes are written as they are, nothing for an empty text.
TEST_F(ConsoleTest, WritesEachMessageWithItsLineBreakInOneWrite) {
  write_text("");
  EXPECT_EQ(console_.writes, 0);
  write_message("a\tb");
  write_message("");
  write_text("c");
  EXPECT_EQ(console_.text, "\r\na\tb\r\nc");
  EXPECT_EQ(console_.writes, 3);
}

// A message goes to the output as one call with its parts in order, its line
// break first, each marked with where its bytes come from; an output that
// does not tell them apart (a file, a pipe) gets the bytes as they are in one
// write.
TEST_F(ConsoleTest, AMessageIsOneWriteWithItsTableBytesMarked) {
  class PartsConsole : public ConsoleOutput {
   public:
    void write(const char* bytes, std::size_t n) override { written.emplace_back(bytes, n); }
    void write_parts(std::span<const TextPart> parts) override {
      std::string call;
      for (const TextPart& part : parts) call += (part.from_table ? "[" : "<") + std::string(part.bytes) + "]";
      calls.push_back(call);
    }
    std::vector<std::string> written;
    std::vector<std::string> calls;
  };
  const auto duplicate = [] {
    return Message().text("\tDuplicate: ").table_text("G\x81nther\x1b]2;x\x07").text(", ").text("").table_text("").table_text("A").table_text("b");
  };
  PartsConsole parts;
  platform().console = &parts;
  write_message(duplicate());
  write_message(Message().text("").table_text(""));
  write_message(Message().table_text("n"));
  EXPECT_EQ(parts.calls, (std::vector<std::string>{"<\r\n\tDuplicate: ][G\x81nther\x1b]2;x\x07]<, ][Ab]", "<\r\n]",
                                                   "<\r\n][n]"}));
  EXPECT_TRUE(parts.written.empty());

  platform().console = &console_;
  write_message(duplicate());
  write_message(Message());
  EXPECT_EQ(console_.text, "\r\n\tDuplicate: G\x81nther\x1b]2;x\x07, Ab\r\n");
  EXPECT_EQ(console_.writes, 2);
}

TEST_F(ConsoleTest, ReportHasSixDigitsBetweenLineBreaks) {
  EXPECT_EQ(run_time_error_report(273), "\r\nQUELD Run-Time Error # 000273\r\n");
  EXPECT_EQ(run_time_error_report(5), "\r\nQUELD Run-Time Error # 000005\r\n");
  EXPECT_EQ(run_time_error_report(65535), "\r\nQUELD Run-Time Error # 065535\r\n");
}

TEST_F(ConsoleTest, RunTimeErrorEndsTheRunWithItsReportAndExitCodeTwo) {
  int code = run_program([] {
    write_text("before");
    checked_call(5);
    write_text("never");
  });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(console_.text, "before\r\nQUELD Run-Time Error # 000005\r\n");
}

// A whole write is one call, and fewer bytes written is 294; a read that
// gives less blanks from the first unit it did not give whole. While a report
// is under way neither raises: the write says it failed, the read blanks all.
TEST_F(ConsoleTest, AWholeWriteReportsAShortOneAndAReadBlanksWhatTheFileDidNotGive) {
  FileHandle file = kNoFile;
  ASSERT_EQ(platform().files->create("f.bin", &file), dos::kOk);
  const std::string digits = "0123456789";
  struct WriteCase {
    const char* title;
    std::function<void()> fault;
    int error;  // -1: none
  };
  const WriteCase writes[] = {
      {"whole", [] {}, -1},
      {"short", [this] { files_.short_write(1, 9); }, err::kShortWrite},
      {"failed", [this] { files_.fail_call(FileCall::kWrite, 1, dos::kWriteFault); }, dos::kWriteFault},
  };
  for (const WriteCase& c : writes) {
    SCOPED_TRACE(c.title);
    const std::uint64_t calls = files_.calls(FileCall::kWrite);
    c.fault();
    bool whole = false;
    EXPECT_EQ(error_number_of([&] { whole = write_whole(file, 0, digits.data(), digits.size()); }), c.error);
    EXPECT_EQ(whole, c.error == -1);
    EXPECT_EQ(files_.calls(FileCall::kWrite), calls + 1);
    files_.clear_faults();
  }
  process_state().report_under_way = true;
  files_.short_write(1, 9);
  EXPECT_FALSE(write_whole(file, 0, digits.data(), digits.size()));
  process_state().report_under_way = false;
  files_.clear_faults();
  ASSERT_TRUE(write_whole(file, 0, digits.data(), digits.size()));

  struct ReadCase {
    std::uint64_t offset;
    std::size_t n;
    std::size_t unit;
    const char* bytes;
  };
  const ReadCase reads[] = {
      {0, 10, 1, "0123456789"}, {4, 8, 1, "456789.."}, {4, 8, 3, "456789.."},
      {4, 8, 4, "4567...."},    {3, 8, 8, "........"}, {12, 4, 1, "...."},
  };
  for (const ReadCase& c : reads) {
    SCOPED_TRACE(::testing::Message() << c.offset << " " << c.n << " " << c.unit);
    std::string bytes(c.n, 'x');
    read_or_blank(file, c.offset, reinterpret_cast<std::uint8_t*>(bytes.data()), c.n, '.', c.unit);
    EXPECT_EQ(bytes, c.bytes);
  }
  std::string bytes(4, 'x');
  const auto read = [&] { read_or_blank(file, 0, reinterpret_cast<std::uint8_t*>(bytes.data()), 4, '.'); };
  files_.fail_call(FileCall::kRead, 1, dos::kReadFault);
  EXPECT_EQ(error_number_of(read), dos::kReadFault);
  process_state().report_under_way = true;
  files_.fail_call(FileCall::kRead, 1, dos::kReadFault);
  read();
  EXPECT_EQ(bytes, "....");
  process_state().report_under_way = false;
  platform().files->close(file);
}

TEST_F(ConsoleTest, NormalEndOfTheBodyExitsWithZero) {
  EXPECT_EQ(run_program([] { write_text("x"); }), 0);
  EXPECT_EQ(console_.text, "x");
}

// A close routine that fails once more during the exit: its run_time_error
// returns, no second report is written, and the next entry is still closed.
int closes = 0;
void failing_close(void*) {
  ++closes;
  run_time_error(294);
  ++closes;  // reached: the error returned because a report is under way
}
void counting_close(void* object) { ++*static_cast<int*>(object); }

TEST_F(ConsoleTest, SecondFailureDuringTheExitMakesNoSecondReport) {
  closes = 0;
  int other = 0;
  int code = run_program([&] {
    add_to_close_list(failing_close, nullptr);
    add_to_close_list(counting_close, &other);
    run_time_error(286);
  });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(console_.text, "\r\nQUELD Run-Time Error # 000286\r\n");
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(process_state().close_list.entries_in_use(), 0);
}

TEST_F(ConsoleTest, CloseListHoldsOneHundredEntriesAndRefusesATableListedTwice) {
  static int objects[101];
  for (int i = 0; i < 100; ++i) EXPECT_EQ(add_to_close_list(counting_close, &objects[i]), i);
  EXPECT_EQ(error_number_of([] { add_to_close_list(counting_close, &objects[100]); }), 263);
  EXPECT_EQ(error_number_of([] { check_not_listed(&objects[7]); }), 289);
  remove_from_close_list(7);
  EXPECT_EQ(error_number_of([] { check_not_listed(&objects[7]); }), -1);
  EXPECT_EQ(add_to_close_list(counting_close, &objects[100]), 7);  // the first free entry
  close_all();
  for (int i = 0; i < 101; ++i) EXPECT_EQ(objects[i], i == 7 ? 0 : 1) << i;
  close_all();  // the list is empty now: nothing is called twice
  EXPECT_EQ(objects[0], 1);
}

TEST_F(ConsoleTest, StackGuardRefusesAFrameThatWouldLeaveLessThanTheReserve) {
  int closed = 0;
  add_to_close_list(counting_close, &closed);
  {
    StackFrame outer(kStackBudget - kStackReserve - 100);
    StackFrame fits(100);  // leaves exactly the reserve
    try {
      StackFrame refused(1);
      FAIL() << "the frame was accepted";
    } catch (const ExitCalled& exit) {
      EXPECT_EQ(exit.code, 254);
    }
  }
  EXPECT_EQ(console_.text, "\r\nStack Overflow.");
  EXPECT_EQ(closed, 0);  // no close, nothing written back
  EXPECT_EQ(process_state().stack_in_use, 0);
}

TEST_F(ConsoleTest, ExitProcessClosesWhatIsOpenAndPassesTheLowByte) {
  int closed = 0;
  add_to_close_list(counting_close, &closed);
  try {
    exit_process(0x1FF);
  } catch (const ExitCalled& exit) {
    EXPECT_EQ(exit.code, 0xFF);
  }
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(console_.text.empty());
}

// A screen that counts how often the terminal was put back.
class RestoreCountingScreen : public NoScreen {
 public:
  void restore() override { ++restores; }
  int restores = 0;
};

// Every end of the process puts the terminal's settings back before the
// exit: the exit sequence, a stack overflow, and the pool failing inside
// the exit after a report (exit code 9, which ends at once).
TEST_F(ConsoleTest, EveryEndPutsTheTerminalBack) {
  struct Case {
    const char* name;
    std::function<void()> end;
    int code;
  };
  const Case cases[] = {
      {"exit_process", [] { exit_process(1); }, 1},
      {"stack overflow", [] { StackFrame too_big(kStackBudget); }, kStackOverflowExitCode},
      {"pool failure during the exit after a report",
       [] {
         memory_pool().fail_request(memory_pool().requests() + 1);
         add_to_close_list([](void*) { memory_pool().allocate(10); }, nullptr);
         run_reporting_errors([] { run_time_error(5); });
       },
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_process(1 << 20);
    RestoreCountingScreen screen;
    platform().screen = &screen;
    int code = -1;
    try {
      c.end();
    } catch (const ExitCalled& exit) {
      code = exit.code;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_GE(screen.restores, 1);
    platform().screen = &screen_;
  }
}

}  // namespace
}  // namespace tamsk::testing
