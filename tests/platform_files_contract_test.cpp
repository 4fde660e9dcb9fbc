// The contract of Files (platform/files.h), run against each system's own
// file services: on Linux with tables under a write lease and as where no
// lease can be had, on Windows under wine. Another program is played by this
// test with the standard library (and by a second Files for exclusive use).
// What only one system does is tested beside its implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/scratch_dir.h"

#ifdef _WIN32
#include "platform/windows/windows_files.h"
#else
#include "platform/linux/linux_files.h"
#endif

namespace tamsk::testing {
namespace {

struct Form {
  const char* name;
  std::function<std::unique_ptr<Files>()> make;
};

std::vector<Form> forms() {
#ifdef _WIN32
  return {{"Windows", [] { return std::make_unique<WindowsFiles>(); }}};
#else
  return {{"UnderALease", [] { return std::make_unique<LinuxFiles>(LinuxFiles::Leases::kWhereTheyCanBeHad); }},
          {"WithoutLease", [] { return std::make_unique<LinuxFiles>(LinuxFiles::Leases::kNone); }}};
#endif
}

void set_read_only(const std::string& path, bool read_only) {
  using std::filesystem::perms;
  std::filesystem::permissions(path, perms::owner_write | perms::group_write | perms::others_write,
                               read_only ? std::filesystem::perm_options::remove
                                         : std::filesystem::perm_options::add);
}

class FilesContract : public ::testing::TestWithParam<Form> {
 protected:
  std::unique_ptr<Files> another() const { return GetParam().make(); }

  ScratchDir dir_;
  std::unique_ptr<Files> files_ = GetParam().make();
};

TEST_P(FilesContract, MissingFilesPathsAndThingsThatAreNoFile) {
  FileHandle f = kNoFile;
  EXPECT_EQ(files_->open_exclusive("address.dbf", &f), dos::kFileNotFound);
  EXPECT_EQ(files_->open_exclusive("NODIR\\address.dbf", &f), dos::kPathNotFound);
  EXPECT_EQ(files_->erase("address.dbf"), dos::kFileNotFound);
  make_directory("data");
  EXPECT_EQ(files_->open_exclusive("DATA", &f), dos::kAccessDenied);
  EXPECT_EQ(files_->erase("data"), dos::kAccessDenied);
  EXPECT_FALSE(files_->regular_file_exists("DATA"));
  EXPECT_FALSE(files_->regular_file_exists("DATA\\address.dbf"));
  write_file("data/address.dbf", std::string("abc"));
  EXPECT_TRUE(files_->regular_file_exists("Data\\ADDRESS.dbf"));
}

TEST_P(FilesContract, AFileHeldIsInUseToEveryOtherOpenAndCreate) {
  write_file("t.dbf", std::string("table"));
  FileHandle first = kNoFile;
  ASSERT_EQ(files_->open_exclusive("T.DBF", &first), 0);
  FileHandle second = kNoFile;
  EXPECT_EQ(files_->open_exclusive("t.dbf", &second), dos::kSharingViolation) << "the same Files";
  const std::unique_ptr<Files> other = another();
  EXPECT_EQ(other->open_exclusive("t.dbf", &second), dos::kSharingViolation) << "another Files";
  EXPECT_EQ(other->create("t.dbf", &second), dos::kSharingViolation);
  EXPECT_EQ(files_->close(first), 0);
  EXPECT_EQ(text_of("t.dbf"), "table") << "create took nothing of a file in use";
  ASSERT_EQ(other->open_exclusive("t.dbf", &second), 0);
  EXPECT_EQ(other->close(second), 0);
}

TEST_P(FilesContract, AReadOnlyFileIsRefusedForWritingCreatingAndErasing) {
  write_file("ro.dbf", std::string("x"));
  set_read_only("ro.dbf", true);
  FileHandle f = kNoFile;
  EXPECT_EQ(files_->open_exclusive("ro.dbf", &f), dos::kAccessDenied);
  EXPECT_EQ(files_->create("ro.dbf", &f), dos::kAccessDenied);
  EXPECT_EQ(files_->erase("ro.dbf"), dos::kAccessDenied);
  EXPECT_TRUE(files_->regular_file_exists("ro.dbf"));
  set_read_only("ro.dbf", false);
  EXPECT_EQ(text_of("ro.dbf"), "x");
}

TEST_P(FilesContract, ReadsAndWritesAtOffsets) {
  write_file("t.dbf", std::string("0123456789"));
  FileHandle f = kNoFile;
  ASSERT_EQ(files_->open_exclusive("t.dbf", &f), 0);
  char bytes[8];
  std::size_t got = 0;
  EXPECT_EQ(files_->read_at(f, 7, bytes, sizeof bytes, &got), 0);
  EXPECT_EQ(std::string(bytes, got), "789") << "a read past the end stops there";
  EXPECT_EQ(files_->read_at(f, 20, bytes, sizeof bytes, &got), 0);
  EXPECT_EQ(got, 0u);
  std::size_t written = 0;
  EXPECT_EQ(files_->write_at(f, 12, "ab", 2, &written), 0);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(files_->write_at(f, 0, "X", 1, &written), 0);
  std::uint64_t size = 0;
  EXPECT_EQ(files_->file_size(f, &size), 0);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(files_->close(f), 0);
  EXPECT_EQ(read_file("t.dbf"), (std::vector<std::uint8_t>{'X', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                                                            0, 0, 'a', 'b'}));
  EXPECT_EQ(files_->read_at(f, 0, bytes, 1, &got), dos::kInvalidHandle) << "a closed handle";
}

// What another program may try on a table while it is held, and what the
// watch says of it. On Windows no other program can do any of it (share mode
// 0); on Linux each is done, and found.
struct Change {
  const char* title;
  bool bytes_change;  // cut, grown or written: found at the next write too
  std::function<bool()> attempt;  // true when it could be done
};

const std::string kTable = "a table's bytes";

bool attempted(const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
}

const std::vector<Change>& changes() {
  static const std::vector<Change> cases = {
      {"cut", true, [] { return attempted([] { std::filesystem::resize_file("t.dbf", 4); }); }},
      {"grown", true, [] {
         std::ofstream out("t.dbf", std::ios::binary | std::ios::app);
         return out.is_open() && out.write("row", 3) && out.flush();
       }},
      {"written in place", true, [] {
         std::fstream out("t.dbf", std::ios::binary | std::ios::in | std::ios::out);
         return out.is_open() && out.write("A", 1) && out.flush();
       }},
      {"replaced by rename", false, [] {
         write_file("new.dbf", kTable);
         return attempted([] { std::filesystem::rename("new.dbf", "t.dbf"); });
       }},
      {"renamed away", false, [] { return attempted([] { std::filesystem::rename("t.dbf", "away.dbf"); }); }},
      {"removed", false, [] { return attempted([] { std::filesystem::remove("t.dbf"); }); }},
  };
  return cases;
}

TEST_P(FilesContract, AFileChangedElsewhereIsFoundAndNeverWrittenAgain) {
  for (const Change& c : changes()) {
    SCOPED_TRACE(c.title);
    for (const char* name : {"t.dbf", "away.dbf", "new.dbf"}) std::filesystem::remove(name);
    write_file("t.dbf", kTable);
    // A time well before the run, so that any write moves it.
    std::filesystem::last_write_time("t.dbf", std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    FileHandle f = kNoFile;
    ASSERT_EQ(files_->open_exclusive("t.dbf", &f), 0);
    // The program's own writes, in place and past the end, are no change.
    std::size_t written = 0;
    ASSERT_EQ(files_->write_at(f, 2, "b", 1, &written), 0);
    ASSERT_EQ(files_->write_at(f, kTable.size(), "++", 2, &written), 0);
    EXPECT_EQ(files_->check_unchanged(f, "t.dbf"), 0);
    EXPECT_EQ(files_->check_unchanged(f, "T.DBF"), 0);
    const std::string as_left = "a b" + kTable.substr(3) + "++";

    if (!c.attempt()) {
      EXPECT_EQ(files_->check_unchanged(f, "t.dbf"), 0) << "refused to the other program, so unchanged";
      EXPECT_EQ(files_->write_at(f, 0, "Z", 1, &written), 0);
      EXPECT_EQ(files_->close(f), 0);
      EXPECT_EQ(text_of("t.dbf"), "Z" + as_left.substr(1));
      continue;
    }
    const std::string left = file_exists("t.dbf") ? text_of("t.dbf") : "";
    written = 7;
    if (c.bytes_change) {
      EXPECT_EQ(files_->write_at(f, 0, "XYZ", 3, &written), dos::kSharingViolation) << "the next write";
      EXPECT_EQ(written, 0u);
    }
    EXPECT_EQ(files_->check_unchanged(f, "t.dbf"), dos::kSharingViolation);
    EXPECT_EQ(files_->write_at(f, 0, "XYZ", 3, &written), dos::kSharingViolation) << "after the check";
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(files_->check_unchanged(f, "t.dbf"), dos::kSharingViolation) << "changed stays so";
    EXPECT_EQ(files_->close(f), 0);
    EXPECT_EQ(file_exists("t.dbf") ? text_of("t.dbf") : "", left);
    if (file_exists("away.dbf")) {
      EXPECT_EQ(text_of("away.dbf"), as_left);
    }
  }
}

TEST_P(FilesContract, OnlyAFileOpenedByOpenExclusiveIsWatched) {
  FileHandle f = kNoFile;
  ASSERT_EQ(files_->create("t.fdx", &f), 0);
  EXPECT_EQ(files_->check_unchanged(f, "t.fdx"), dos::kInvalidHandle);
  EXPECT_EQ(files_->close(f), 0);
}

TEST_P(FilesContract, CreateReplacesAStaleFileAndRefusesOtherThingsInPlace) {
  write_file("temp0000.fdx", std::string("stale content"));
  FileHandle f = kNoFile;
  ASSERT_EQ(files_->create("temp0000.fdx", &f), 0);
  char bytes[16];
  std::size_t got = 9;
  EXPECT_EQ(files_->read_at(f, 0, bytes, sizeof bytes, &got), 0);
  EXPECT_EQ(got, 0u) << "made anew";
  std::size_t written = 0;
  EXPECT_EQ(files_->write_at(f, 0, "new", 3, &written), 0);
  EXPECT_EQ(files_->close(f), 0);
  EXPECT_EQ(directory_names().size(), 1u);
  EXPECT_EQ(text_of("temp0000.fdx"), "new");

  // A second name of another file, and a directory, stay as they are.
  write_file("other.txt", std::string("someone else's"));
  std::filesystem::create_hard_link("other.txt", "temp0001.fdx");
  EXPECT_EQ(files_->create("temp0001.fdx", &f), dos::kAccessDenied);
  EXPECT_EQ(text_of("other.txt"), "someone else's");
  EXPECT_EQ(text_of("temp0001.fdx"), "someone else's");
  make_directory("temp0002.fdx");
  EXPECT_EQ(files_->create("temp0002.fdx", &f), dos::kAccessDenied);
  EXPECT_TRUE(std::filesystem::is_directory("temp0002.fdx"));
}

// After create made a file of a name, open_created opens that very file
// alone; after a create of that name failed, nothing. (Windows refuses some
// of these changes while the program keeps the name: then the file is the
// one made still.)
TEST_P(FilesContract, OpenCreatedOpensOnlyTheFileCreateMade) {
  FileHandle f = kNoFile;
  EXPECT_EQ(files_->open_created("t.fdx", &f), dos::kFileNotFound);
  struct Case {
    const char* title;
    std::function<bool()> change;  // true when it could be done
    int code;
  };
  const auto renamed_away = [] { return attempted([] { std::filesystem::rename("t.fdx", "away"); }); };
  const std::vector<Case> cases = {
      {"left as it was", [] { return true; }, 0},
      {"replaced by rename",
       [] {
         write_file("other", std::string("x"));
         return attempted([] { std::filesystem::rename("other", "t.fdx"); });
       },
       dos::kAccessDenied},
      {"removed and made anew",
       [] {
         // A name whose file is open elsewhere may stay until it is closed.
         if (!attempted([] { std::filesystem::remove("t.fdx"); }) || file_exists("t.fdx")) return false;
         std::ofstream out("t.fdx", std::ios::binary);
         return out.is_open() && out.write("x", 1) && out.flush();
       },
       dos::kAccessDenied},
      {"renamed away", renamed_away, dos::kFileNotFound},
      {"renamed away, another spelling there",
       [renamed_away] {
         if (!renamed_away()) return false;
         write_file("T.FDX", std::string("x"));
         return true;
       },
       dos::kAccessDenied},
      {"given a second name",
       [] { return attempted([] { std::filesystem::create_hard_link("t.fdx", "link.fdx"); }); }, dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_EQ(files_->create("t.fdx", &f), 0);
    std::size_t written = 0;
    ASSERT_EQ(files_->write_at(f, 0, "index", 5, &written), 0);
    ASSERT_EQ(files_->close(f), 0);
    const bool done = c.change();
    const int code = done ? c.code : 0;
    const int opened = files_->open_created("T.fdx", &f);
    EXPECT_EQ(opened, code);
    if (opened == 0) {
      char bytes[8];
      std::size_t got = 0;
      EXPECT_EQ(files_->read_at(f, 0, bytes, sizeof bytes, &got), 0);
      EXPECT_EQ(std::string(bytes, got), "index");
      EXPECT_EQ(files_->close(f), 0);
    }
    // Erasing the name lets go of what the program keeps of the file it
    // made (which may keep the file from going on Windows); then the rest.
    files_->erase("t.fdx");
    for (const std::string& name : directory_names()) std::filesystem::remove(name);
  }
  // A failed create leaves nothing of that name to open, even once the
  // refused file could be taken; erasing the name forgets it.
  write_file("t.fdx", std::string("read-only"));
  set_read_only("t.fdx", true);
  EXPECT_EQ(files_->create("t.fdx", &f), dos::kAccessDenied);
  set_read_only("t.fdx", false);
  EXPECT_EQ(files_->open_created("t.fdx", &f), dos::kAccessDenied);
  ASSERT_EQ(files_->erase("t.fdx"), 0);
  write_file("t.fdx", std::string("a file of its own"));
  ASSERT_EQ(files_->open_created("t.fdx", &f), 0);
  EXPECT_EQ(files_->close(f), 0);
}

TEST_P(FilesContract, EraseRemovesTheNameLookedAtAndNothingBehindIt) {
  write_file("keep.txt", std::string("kept"));
  std::filesystem::create_hard_link("keep.txt", "address.cdx");
  EXPECT_EQ(files_->erase("ADDRESS.CDX"), 0);
  EXPECT_FALSE(file_exists("address.cdx"));
  EXPECT_EQ(text_of("keep.txt"), "kept");
  EXPECT_EQ(files_->erase("address.cdx"), dos::kFileNotFound);
}

TEST_P(FilesContract, NamelessFilesHoldWhatIsWrittenAndGoWhenClosed) {
  write_file("keep.txt", std::string("x"));
  FileHandle f = kNoFile;
  ASSERT_EQ(files_->create_nameless(&f), 0);
  const std::vector<char> run(100000, 'r');
  std::size_t written = 0;
  ASSERT_EQ(files_->write_at(f, 0, run.data(), run.size(), &written), 0);
  EXPECT_EQ(written, run.size());
  files_->release_range(f, 0, 65536);
  std::uint64_t size = 0;
  EXPECT_EQ(files_->file_size(f, &size), 0);
  EXPECT_EQ(size, run.size()) << "released ranges keep the size";
  std::vector<char> back(run.size());
  std::size_t got = 0;
  ASSERT_EQ(files_->read_at(f, 65536, back.data(), back.size(), &got), 0);
  EXPECT_EQ(got, run.size() - 65536);
  EXPECT_TRUE(std::all_of(back.begin(), back.begin() + static_cast<long>(got), [](char c) { return c == 'r'; }));
  // Nothing can open it by name, whether or not its name is seen.
  const std::unique_ptr<Files> other = another();
  for (const std::string& name : directory_names()) {
    if (name == "keep.txt") continue;
    FileHandle g = kNoFile;
    EXPECT_NE(other->open_exclusive(name, &g), 0) << name;
  }
  EXPECT_EQ(files_->close(f), 0);
  EXPECT_EQ(directory_names(), std::vector<std::string>{"keep.txt"});
}

// A file opened for reading: a read-only file opens, nothing is ever written
// through it, and it stays as it was, its modification time included; one
// held by another open is in use, and while it is held no open for
// exclusive use gets it.
TEST_P(FilesContract, AFileOpenedForReadingIsReadAndNeverWritten) {
  write_file("t.dbf", std::string("table"));
  const auto modified = std::filesystem::last_write_time("t.dbf");
  set_read_only("t.dbf", true);
  FileHandle f = kNoFile;
  ASSERT_EQ(files_->open_for_reading("T.DBF", &f), 0);
  char bytes[8] = {};
  std::size_t got = 0;
  EXPECT_EQ(files_->read_at(f, 1, bytes, sizeof bytes, &got), 0);
  EXPECT_EQ(std::string(bytes, got), "able");
  std::size_t written = 99;
  EXPECT_EQ(files_->write_at(f, 0, "X", 1, &written), dos::kAccessDenied);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(files_->check_unchanged(f, "t.dbf"), 0);
  const std::unique_ptr<Files> other = another();
  FileHandle g = kNoFile;
  set_read_only("t.dbf", false);
  EXPECT_EQ(other->open_exclusive("t.dbf", &g), dos::kSharingViolation);
  EXPECT_EQ(files_->close(f), 0);
  EXPECT_EQ(text_of("t.dbf"), "table");
  EXPECT_EQ(std::filesystem::last_write_time("t.dbf"), modified);
  ASSERT_EQ(other->open_exclusive("t.dbf", &g), 0);
  EXPECT_EQ(files_->open_for_reading("t.dbf", &f), dos::kSharingViolation);
  EXPECT_EQ(other->close(g), 0);
  make_directory("data");
  EXPECT_EQ(files_->open_for_reading("data", &f), dos::kAccessDenied);
  EXPECT_EQ(files_->open_for_reading("none.dbf", &f), dos::kFileNotFound);
}

// The private directory: made once, outside the current directory, the
// program's named and nameless files made in it, and gone with them.
TEST_P(FilesContract, APrivateDirectoryHoldsTheRunsOwnFilesAndGoesWithThem) {
  std::string directory;
  ASSERT_EQ(files_->make_private_directory(&directory), 0);
  std::string again;
  EXPECT_EQ(files_->make_private_directory(&again), 0);
  EXPECT_EQ(again, directory);
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  const std::string index = directory + "\\temp0000.fdx";
  FileHandle f = kNoFile;
  ASSERT_EQ(files_->create(index, &f), 0);
  std::size_t written = 0;
  EXPECT_EQ(files_->write_at(f, 0, "index", 5, &written), 0);
  EXPECT_EQ(files_->close(f), 0);
  ASSERT_EQ(files_->open_created(index, &f), 0);
  EXPECT_EQ(files_->close(f), 0);
  FileHandle nameless = kNoFile;
  ASSERT_EQ(files_->create_nameless(&nameless), 0);
  EXPECT_TRUE(directory_names().empty()) << "made in the current directory";
#ifndef _WIN32
  // Where its name is never seen: the directory its descriptor leads into.
  const std::string target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(nameless)).string();
  EXPECT_EQ(target.rfind(directory + "/", 0), 0u) << target;
#endif
  EXPECT_EQ(files_->close(nameless), 0);
  files_->remove_private_directory();
  EXPECT_FALSE(std::filesystem::exists(directory));
  files_->remove_private_directory();
}

// A sync of a file written through its handle, of the directory a name was
// erased from, of the directory a path leads into; failures are codes.
TEST_P(FilesContract, SyncsAFileAndTheDirectoryOfAnErasedName) {
  make_directory("data");
  write_file("data/ADDRESS.DBF", std::string("abc"));
  write_file("data/address.cdx", std::string("stale"));
  FileHandle f = kNoFile;
  ASSERT_EQ(files_->open_exclusive("DATA\\address.dbf", &f), 0);
  std::size_t written = 0;
  ASSERT_EQ(files_->write_at(f, 1, "x", 1, &written), 0);
  EXPECT_EQ(files_->sync(f), 0);
  EXPECT_EQ(files_->close(f), 0);
  EXPECT_EQ(files_->sync(f), dos::kInvalidHandle) << "a closed handle";
  ASSERT_EQ(files_->erase("DATA\\ADDRESS.CDX"), 0);
  EXPECT_EQ(files_->sync_directory("DATA\\ADDRESS.CDX"), 0);
  EXPECT_EQ(files_->sync_directory("address.dbf"), 0);
  EXPECT_EQ(files_->sync_directory("NODIR\\address.cdx"), dos::kPathNotFound);
}

TEST_P(FilesContract, TodayIsTheLocalDate) {
  const std::time_t now = std::time(nullptr);
  const std::tm local = *std::localtime(&now);
  const Date today = files_->today();
  EXPECT_EQ(today.year, local.tm_year + 1900);
  EXPECT_EQ(today.month, local.tm_mon + 1);
  EXPECT_EQ(today.day, local.tm_mday);
}

INSTANTIATE_TEST_SUITE_P(Systems, FilesContract, ::testing::ValuesIn(forms()),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsk::testing
