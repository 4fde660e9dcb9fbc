// The built program and a compound index file that is there but cannot be
// erased: read-only, immutable (where the file system has the attribute), or
// in a DATA directory the user may not write while the current directory is
// writable. The answer y ends the run with the erase's report (5) before any
// row changes; once the cause is gone, a rerun repairs the table whole and
// erases the index.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/run_time_error.h"
#include "platform/files.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch_dir.h"

namespace tamsk::testing {
namespace {

// The user a test run by root runs the program as, to meet a directory's
// permission bits.
constexpr int kUnprivilegedUser = 65534;

// Sets or clears the immutable attribute of `path`; "" when done, else why not.
std::string set_immutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  int flags = 0;
  std::string why;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    why = std::string("FS_IOC_GETFLAGS: ") + std::strerror(errno);
  } else {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) why = std::string("FS_IOC_SETFLAGS: ") + std::strerror(errno);
  }
  ::close(fd);
  return why;
}

struct Cause {
  const char* title;
  const char* directory;  // of the tables: "" or "DATA/"
  // Puts the cause in place: "" when done, else why the case is skipped.
  std::function<std::string(const std::string& index)> make;
  std::function<void(const std::string& index)> remove;
  bool as_unprivileged_user = false;  // when the test runs as root
};

const Cause kCauses[] = {
    {"a read-only file (no write permission bit)", "",
     [](const std::string& index) { return ::chmod(index.c_str(), 0444) == 0 ? "" : std::strerror(errno); },
     [](const std::string& index) { ::chmod(index.c_str(), 0644); }},
    {"an immutable file (chattr +i)", "",
     [](const std::string& index) {
       const std::string why = set_immutable(index, true);
       return why.empty() ? why : "the immutable attribute cannot be set here (" + why + ")";
     },
     [](const std::string& index) { set_immutable(index, false); }},
    {"DATA, which the user may not write, the current directory writable", "DATA/",
     [](const std::string&) {
       ::chmod(".", 0777);
       return ::chmod("DATA", 0555) == 0 ? "" : std::strerror(errno);
     },
     [](const std::string&) { ::chmod("DATA", 0777); }, true},
};

// Takes the cause away at the end of its case, however the case ends, so
// that the scratch directory can go.
class Undo {
 public:
  explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~Undo() { undo_(); }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;

 private:
  std::function<void()> undo_;
};

TEST(CompoundIndex, OneThatCannotBeErasedEndsTheRepairBeforeAnyRowChanges) {
  for (const Cause& cause : kCauses) {
    SCOPED_TRACE(cause.title);
    ScratchDir dir;
    const std::string at = cause.directory;
    if (!at.empty()) make_directory(at);
    write_dbf(at + "address.dbf", address_layout(),
              {address_row("Alpha", 1), address_row("Beta", 1), address_row("Gamma", 2)});
    write_dbf(at + "group.dbf", group_layout(), {group_row("Red", 1)});
    write_dbf(at + "config.dbf", config_layout(), {config_row(1, 1)});
    const std::string index = at + "address.cdx";
    write_file(index, std::string("stale compound index"));
    PtyOptions options;
    if (cause.as_unprivileged_user) {
      for (const char* table : {"address.dbf", "group.dbf", "config.dbf", "address.cdx"}) {
        ::chmod((at + table).c_str(), 0666);
      }
      if (::geteuid() == 0) options.child.user_id = kUnprivilegedUser;
    }
    const std::string why_not = cause.make(index);
    const Undo undo([&] { cause.remove(index); });
    if (!why_not.empty()) {
      std::printf("skipped, %s: %s\n", cause.title, why_not.c_str());
      continue;
    }
    const std::vector<std::uint8_t> address_before = read_file(at + "address.dbf");
    const PtyResult refused = run_in_pty({program_under_test(), {}, dir.path()},
                                         {wait_for_output(kAddressPrompt), type_keys("y\r")}, options);
    ASSERT_EQ(refused.failure, "");
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_TRUE(ends_with(refused.output, kAddressPrompt + "y\r" + run_time_error_report(dos::kAccessDenied)))
        << refused.output;
    EXPECT_EQ(read_file(at + "address.dbf"), address_before) << "no row changed, nor the header";
    EXPECT_TRUE(file_exists(index));
    // The counter may be stored already: above every number, harmless.
    EXPECT_GT(stored_counter(at + "config.dbf", kConfigLaddrOffset), 2);

    cause.remove(index);
    const PtyResult rerun = run_in_pty({program_under_test(), {}, dir.path()},
                                       {wait_for_output(kAddressPrompt), type_keys("y\r")}, options);
    ASSERT_EQ(rerun.failure, "");
    EXPECT_EQ(rerun.exit_code, 0) << rerun.output;
    const std::string shown = at.empty() ? "address.cdx" : "DATA\\address.cdx";
    EXPECT_NE(rerun.output.find("\r\n\tFixing User: Beta\r\nDeleting " + shown + "\r\n"), std::string::npos)
        << rerun.output;
    EXPECT_EQ(table_numbers(at + "address.dbf", kAddressNumberOffset), (std::vector<std::int32_t>{1, 4, 2}));
    EXPECT_EQ(stored_counter(at + "config.dbf", kConfigLaddrOffset), 5);
    EXPECT_FALSE(file_exists(index));
  }
}

}  // namespace
}  // namespace tamsk::testing
