// The parts of the platform layer that every platform shares: the DOS error
// codes of failure causes, the PC keys, the resolution of DOS paths over any
// file system (here an in-memory one), the record of created files and of
// names, and the watch's rule over facts given by a fake system.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/created_files.h"
#include "platform/dos_errors.h"
#include "platform/dos_path.h"
#include "platform/file_watch.h"
#include "platform/name_record.h"
#include "platform/pc_keys.h"

namespace tamsk::testing {
namespace {

// Among these rows only a device fault depends on the operation: 30 for a read, 29 for a write, 31
// for an open. A full disk on an open gets the general 31 as well.
TEST(DosErrorRules, EachCauseHasItsCode) {
  struct Case {
    FailureCause cause;
    FileOperation operation;
    int code;
  };
  const Case cases[] = {
      {FailureCause::kNotFound, FileOperation::kOpen, 2},
      {FailureCause::kPathNotFound, FileOperation::kOpen, 3},
      {FailureCause::kTooManyOpenFiles, FileOperation::kOpen, 4},
      {FailureCause::kAccessDenied, FileOperation::kWrite, 5},
      {FailureCause::kInvalidHandle, FileOperation::kRead, 6},
      {FailureCause::kNoMemory, FileOperation::kOther, 8},
      {FailureCause::kInUse, FileOperation::kOpen, 32},
      {FailureCause::kDeviceFault, FileOperation::kRead, 30},
      {FailureCause::kDeviceFault, FileOperation::kWrite, 29},
      {FailureCause::kDeviceFault, FileOperation::kOpen, 31},
      {FailureCause::kDiskFull, FileOperation::kOpen, 31},
      {FailureCause::kOther, FileOperation::kRead, 31},
  };
  for (const Case& c : cases) {
    // A scoped enumeration cannot be streamed as it is, so the cause is printed as its number.
    EXPECT_EQ(dos_error_of(c.cause, c.operation), c.code) << static_cast<int>(c.cause);
  }
}

TEST(PcKeys, CharactersAndScanCodesBecomeTheEditorsKeys) {
  EXPECT_EQ(key_of_character('y'), 'y');
  // Characters above 127 keep their value; one that passed through a signed char would arrive
  // negative.
  EXPECT_EQ(key_of_character(0x81), 0x81);
  EXPECT_EQ(key_of_character(127), kKeyBackspace);
  // Line feed and carriage return both count as Enter, so it does not matter which of them an
  // input source sends.
  EXPECT_EQ(key_of_character(10), kKeyEnter);
  EXPECT_EQ(key_of_character(13), kKeyEnter);
  EXPECT_EQ(key_of_character(27), kKeyEsc);
  EXPECT_EQ(key_of_character(0), kKeyIgnored);

  struct Case {
    int scan_code;
    KeyCode key;
  };
  // A scan code without a character becomes 0x8000 plus a number. For 0x3B to 0x44 that number is
  // the scan code itself, but 0x57 and 0x58 give 0x8085 and 0x8086. The rows with 0 are codes that
  // yield no key.
  const Case cases[] = {
      {0x47, kKeyHome},      {0x4B, kKeyLeft},      {0x4D, kKeyRight},    {0x4F, kKeyEnd},
      {0x48, kKeyUp},        {0x50, kKeyDown},      {0x49, kKeyPageUp},   {0x51, kKeyPageDown},
      {0x52, kKeyInsert},    {0x53, kKeyDelete},    {0x3B, 0x803B},       {0x44, 0x8044},
      {0x57, 0x8085},        {0x58, 0x8086},        {0x01, kKeyEsc},      {0x0E, kKeyBackspace},
      {0x0F, kKeyTab},       {0x1C, kKeyEnter},     {0x1D, 0},            {0x2A, 0},
      {0x36, 0},             {0x38, 0},             {0x3A, 0},            {0x45, 0},
      {0x46, 0},             {0x5B, 0},             {0x5D, 0},            {0x00, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of_scan_code(c.scan_code), c.key) << c.scan_code;
  EXPECT_EQ(function_key(1), 0x803B);
  EXPECT_EQ(function_key(10), 0x8044);
  // The first ten keys run on from 0x803B, so the tenth is 0x803B + 9 = 0x8044. The eleventh does
  // not continue at 0x8045 but starts a new run at 0x8085.
  EXPECT_EQ(function_key(11), 0x8085);
  EXPECT_EQ(function_key(12), 0x8086);
}

// A file system in memory: directories hold names; a name is a directory,
// a regular file, something else, or a link that leads nowhere.
class MemoryLookup : public DirectoryLookup {
 public:
  void add(const std::string& path, Kind kind) {
    kinds_[path] = kind;
    const auto slash = path.rfind('/');
    entries_[slash == std::string::npos ? "" : path.substr(0, slash)].push_back(
        slash == std::string::npos ? path : path.substr(slash + 1));
  }
  std::vector<std::string> listed;  // the directories read, in order
  // A directory whose reading a limit stops (its code), or any other failure (0).
  std::string unreadable = "-";
  int unreadable_limit = 0;

  Kind kind_of(const std::string& path) override {
    const auto found = kinds_.find(path);
    return found == kinds_.end() ? Kind::kNothing : found->second;
  }
  bool entry_exists(const std::string& path) override { return kinds_.count(path) != 0; }
  std::vector<std::string> entry_names(const std::string& directory, int* limit) override {
    listed.push_back(directory);
    if (directory == unreadable) *limit = unreadable_limit;
    return directory == unreadable ? std::vector<std::string>{} : entries_[directory];
  }
  std::string join(const std::string& directory, const std::string& name) override {
    return directory.empty() ? name : directory + "/" + name;
  }
  bool names_root(const std::string& first_component, std::string* root) override {
    if (first_component != "C:") return false;
    *root = "C:";
    return true;
  }

 private:
  std::map<std::string, Kind> kinds_;
  std::map<std::string, std::vector<std::string>> entries_;
};

TEST(DosPaths, EachComponentTakesTheFirstSpellingThatLeadsOn) {
  using Kind = DirectoryLookup::Kind;
  struct Case {
    const char* title;
    std::vector<std::pair<const char*, Kind>> entries;
    const char* dos_path;
    int code;
    const char* found;
  };
  const Kind dir = Kind::kDirectory;
  const Kind file = Kind::kRegularFile;
  // In the row with DATA beside data, the exact DATA comes first but holds no spelling of
  // address.dbf, so the search goes back and takes data. When nothing leads on, found still names
  // the place where the search ended.
  const std::vector<Case> cases = {
      {"exact", {{"address.dbf", file}}, "address.dbf", 0, "address.dbf"},
      {"another case", {{"ADDRESS.DBF", file}}, "address.dbf", 0, "ADDRESS.DBF"},
      {"the exact spelling first", {{"ADDRESS.DBF", file}, {"address.dbf", file}}, "address.dbf", 0,
       "address.dbf"},
      {"then byte order", {{"address.dbF", file}, {"Address.dbf", file}, {"ADDRESS.DBF", file}},
       "address.dbf", 0, "ADDRESS.DBF"},
      {"a directory named like the table", {{"address.dbf", dir}, {"Address.DBF", file}}, "address.dbf",
       0, "Address.DBF"},
      {"an empty DATA beside data", {{"DATA", dir}, {"data", dir}, {"data/address.dbf", file}},
       "DATA\\address.dbf", 0, "data/address.dbf"},
      {"a file named like the directory", {{"DATA", file}, {"data", dir}, {"data/ADDRESS.DBF", file}},
       "DATA\\address.dbf", 0, "data/ADDRESS.DBF"},
      {"only something else of that name", {{"address.dbf", Kind::kOther}}, "address.dbf", 0,
       "address.dbf"},
      {"a dangling link", {{"Address.dbf", Kind::kNothing}}, "address.dbf", 0, "Address.dbf"},
      {"no directory of that name", {{"DATA", file}}, "DATA\\address.dbf", 3, "DATA"},
      {"no file of that name", {{"data", dir}}, "DATA\\address.dbf", 2, "data/address.dbf"},
      {"nothing at all", {}, "temp0000.fdx", 2, "temp0000.fdx"},
      {"a root", {{"C:/velmor", dir}, {"C:/velmor/ADDRESS.DBF", file}}, "C:\\VELMOR\\address.dbf", 0,
       "C:/velmor/ADDRESS.DBF"},
      {"forward slashes", {{"data", dir}, {"data/group.dbf", file}}, "data/group.dbf", 0,
       "data/group.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new lookup for each row, since its entries only accumulate.
    MemoryLookup lookup;
    for (const auto& [path, kind] : c.entries) lookup.add(path, kind);
    std::string found;
    EXPECT_EQ(resolve_dos_path(c.dos_path, lookup, &found), c.code);
    EXPECT_EQ(found, c.found);
  }
}

TEST(DosPaths, TheDirectoryIsReadOnlyWhenTheExactSpellingLeadsNowhere) {
  MemoryLookup lookup;
  lookup.add("data", DirectoryLookup::Kind::kDirectory);
  lookup.add("data/address.dbf", DirectoryLookup::Kind::kRegularFile);
  std::string found;
  EXPECT_EQ(resolve_dos_path("data\\address.dbf", lookup, &found), 0);
  // Both components are there exactly as spelled, so asking for their kinds is enough and no
  // directory has to be read.
  EXPECT_TRUE(lookup.listed.empty());
  EXPECT_EQ(resolve_dos_path("DATA\\address.dbf", lookup, &found), 0);
  // "DATA" is not there as spelled, so the starting directory is read to find "data". Inside it
  // address.dbf matches exactly, and "data" itself is not read.
  EXPECT_EQ(lookup.listed, std::vector<std::string>{""});
  // A name that no spelling finds (a file about to be created): each
  // directory on the way is read once, by the search and its fallback alike.
  lookup.listed.clear();
  EXPECT_EQ(resolve_dos_path("DATA\\temp0000.fdx", lookup, &found), 2);
  EXPECT_EQ(found, "data/temp0000.fdx");
  EXPECT_EQ(lookup.listed, (std::vector<std::string>{"", "data"}));
}

// A directory that cannot be read: its names not known, a limit of the
// process (too many open files, no memory) ends the resolution with its code
// wherever a spelling had to be looked for, whatever else is found; any
// other failure reads as an empty directory.
TEST(DosPaths, ADirectoryALimitKeepsFromBeingReadEndsTheResolutionWithTheLimitsCode) {
  struct Case {
    const char* title;
    const char* unreadable;
    int limit;
    const char* dos_path;
    int code;
  };
  const Case cases[] = {
      {"the exact spelling needs no reading", "", dos::kTooManyOpenFiles, "data\\address.dbf", 0},
      {"too many open files", "", dos::kTooManyOpenFiles, "DATA\\address.dbf", dos::kTooManyOpenFiles},
      {"no memory, inside DATA", "data", dos::kNoMemory, "data\\ADDRESS.DBF", dos::kNoMemory},
      {"a file to be created", "", dos::kTooManyOpenFiles, "temp0000.fdx", dos::kTooManyOpenFiles},
      {"another failure: an empty directory", "", dos::kOk, "DATA\\address.dbf", dos::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    MemoryLookup lookup;
    lookup.add("data", DirectoryLookup::Kind::kDirectory);
    lookup.add("data/address.dbf", DirectoryLookup::Kind::kRegularFile);
    lookup.unreadable = c.unreadable;
    lookup.unreadable_limit = c.limit;
    std::string found;
    EXPECT_EQ(resolve_dos_path(c.dos_path, lookup, &found), c.code);
  }
}

// The key is made from the text alone, in lower case and with backslashes, so it needs no file to
// exist. Two spellings of one name can be compared by it.
TEST(DosPaths, TheKeyOfAPathIsOneForEverySpelling) {
  EXPECT_EQ(dos_path_key("DATA\\Temp0000.FDX"), "data\\temp0000.fdx");
  EXPECT_EQ(dos_path_key("data/temp0000.fdx"), "data\\temp0000.fdx");
}

// Global, so that a callback without captures can reach it.
std::vector<std::string> g_walked;

TEST(CreatedFiles, TheWalkMeetsEveryNotedFileUntilItIsForgotten) {
  // The record belongs to the whole process, so files noted by earlier tests have to go before
  // anything is counted.
  forget_all_created_files();
  note_created_file("temp0000.fdx", FileIdentity{1, 10});
  note_created_file("temp0001.fdx", FileIdentity{1, 11});
  // A name one character longer than the limit is not noted at all, rather than cut short: the
  // count stays at 2.
  note_created_file(std::string(kCreatedFileNameMax + 1, 'x'), FileIdentity{1, 12});
  EXPECT_EQ(created_files_noted(), 2u);
  forget_created_file(FileIdentity{1, 10});
  // Same file number as the file just forgotten but on another volume; the two together make the
  // identity.
  note_created_file("temp0002.fdx", FileIdentity{2, 10});
  g_walked.clear();
  for_each_created_file([](const char* name, const FileIdentity& identity) {
    g_walked.push_back(std::string(name) + "@" + std::to_string(identity.volume) + ":" +
                       std::to_string(identity.file_number));
  });
  // The freed first slot is taken again.
  EXPECT_EQ(g_walked, (std::vector<std::string>{"temp0002.fdx@2:10", "temp0001.fdx@1:11"}));
  // With two slots taken, kCreatedFileSlots more files are noted, so the last two find no room.
  // They are dropped and the count stops at the number of slots.
  for (std::size_t i = created_files_noted(); i < kCreatedFileSlots + 2; ++i) {
    note_created_file("more.fdx", FileIdentity{3, i});
  }
  EXPECT_EQ(created_files_noted(), kCreatedFileSlots);
  forget_all_created_files();
  EXPECT_EQ(created_files_noted(), 0u);
}

// A system whose facts the test sets, counting what the watch asks.
class FakeQueries : public WatchQueries {
 public:
  bool state_of(FileHandle, bool with_time, WatchedState* state) override {
    ++looks;
    timed_looks += with_time ? 1 : 0;
    *state = now;
    if (!with_time) state->modified_seconds = state->modified_nanoseconds = 0;
    return readable;
  }
  bool identity_at(const std::string& dos_path, FileIdentity* identity) override {
    if (dos_path != name) return false;
    *identity = named;
    return true;
  }
  int held_elsewhere(FileHandle, const FileIdentity&) override {
    ++holder_looks;
    return held ? dos::kSharingViolation : look_limit;
  }
  bool guard_broken(FileHandle, bool thorough) override {
    thorough_guard_looks += thorough ? 1 : 0;
    return broken;
  }

  WatchedState now{100, 5, 0, 1};
  bool readable = true;
  std::string name = "t.dbf";
  FileIdentity named{1, 7};
  bool held = false;
  int look_limit = 0;  // a limit that keeps the look for holders from being made
  bool broken = false;
  int looks = 0;
  int timed_looks = 0;
  int holder_looks = 0;
  int thorough_guard_looks = 0;
};

// Only a label for the watch: no file is opened under it. kTable + 1 serves as a handle that was
// never watched.
constexpr FileHandle kTable = 3;

// With a guard, writes cost no look at the file, and only the guard's word
// and the file's size and names count; the program's own writes since are
// what moved its time.
TEST(FileWatchRule, AGuardedFileIsNotLookedAtAroundItsWrites) {
  FakeQueries facts;
  FileWatch watch(facts);
  watch.watch(kTable, facts.named, facts.now, true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(watch.before_write(kTable), 0);
    watch.after_write(kTable, 100, 10);
  }
  EXPECT_EQ(facts.looks, 0);
  facts.now.size = 110;
  facts.now.modified_seconds = 99;
  EXPECT_EQ(watch.check_unchanged(kTable, "t.dbf"), 0);
  EXPECT_EQ(facts.timed_looks, 0) << "the time is never asked for";
  EXPECT_EQ(facts.holder_looks, 0) << "the guard would have seen another holder's open";
  EXPECT_EQ(facts.thorough_guard_looks, 1);
  facts.broken = true;
  EXPECT_EQ(watch.before_write(kTable), dos::kSharingViolation);
  facts.broken = false;
  EXPECT_EQ(watch.check_unchanged(kTable, "t.dbf"), dos::kSharingViolation) << "changed stays so";
}

// What each fact does to the full check, with a guard and without.
TEST(FileWatchRule, EachFactOfAChangeIsFoundByTheCheck) {
  struct Case {
    const char* title;
    std::function<void(FakeQueries&)> change;
    bool found_with_guard;
    bool found_without;
  };
  const std::vector<Case> cases = {
      {"nothing", [](FakeQueries&) {}, false, false},
      {"cut", [](FakeQueries& f) { f.now.size = 50; }, true, true},
      {"written in place", [](FakeQueries& f) { f.now.modified_nanoseconds = 1; }, false, true},
      {"no name left", [](FakeQueries& f) { f.now.links = 0; }, true, true},
      {"the state cannot be had", [](FakeQueries& f) { f.readable = false; }, true, true},
      {"the name leads elsewhere", [](FakeQueries& f) { f.named.file_number = 8; }, true, true},
      {"the name leads nowhere", [](FakeQueries& f) { f.name = "other.dbf"; }, true, true},
      {"held elsewhere", [](FakeQueries& f) { f.held = true; }, false, true},
      {"the guard broken", [](FakeQueries& f) { f.broken = true; }, true, false},
  };
  for (const Case& c : cases) {
    for (const bool guarded : {true, false}) {
      SCOPED_TRACE(std::string(c.title) + (guarded ? ", with a guard" : ", without"));
      FakeQueries facts;
      FileWatch watch(facts);
      watch.watch(kTable, facts.named, facts.now, guarded);
      c.change(facts);
      const int expected = (guarded ? c.found_with_guard : c.found_without) ? dos::kSharingViolation : 0;
      EXPECT_EQ(watch.check_unchanged(kTable, "t.dbf"), expected);
      // Found once, for good: the facts put back change nothing.
      FakeQueries as_before;
      facts.now = as_before.now;
      facts.readable = true;
      facts.held = facts.broken = false;
      facts.name = as_before.name;
      facts.named = as_before.named;
      EXPECT_EQ(watch.check_unchanged(kTable, "t.dbf"), expected);
    }
  }
}

// A look for other holders that a limit of the process keeps from being
// made (too many open files) is that limit's report, and marks nothing: the
// file is not known to be held.
TEST(FileWatchRule, ALookForHoldersALimitStopsIsTheLimitsCode) {
  FakeQueries facts;
  FileWatch watch(facts);
  watch.watch(kTable, facts.named, facts.now, false);
  facts.look_limit = dos::kTooManyOpenFiles;
  EXPECT_EQ(watch.check_unchanged(kTable, "t.dbf"), dos::kTooManyOpenFiles);
  facts.look_limit = 0;
  EXPECT_EQ(watch.check_unchanged(kTable, "t.dbf"), 0);
  EXPECT_EQ(watch.before_write(kTable), 0);
}

// A write in pieces asks the watch once, before its first piece: a change
// found meanwhile stops the first write after it, never one inside it.
TEST(FileWatchRule, AWholeWriteIsAskedForOnceBeforeItsFirstPiece) {
  for (const bool guarded : {true, false}) {
    SCOPED_TRACE(guarded ? "with a guard" : "without");
    FakeQueries facts;
    FileWatch watch(facts);
    watch.watch(kTable, facts.named, facts.now, guarded);
    EXPECT_EQ(watch.begin_whole_write(kTable), 0);
    facts.now.size = 50;  // cut by another program between two pieces
    facts.broken = true;
    EXPECT_EQ(watch.before_write(kTable), 0);
    watch.after_write(kTable, 0, 4);
    EXPECT_EQ(watch.before_write(kTable), 0);
    watch.end_whole_write(kTable);
    EXPECT_EQ(watch.before_write(kTable), dos::kSharingViolation);
    EXPECT_EQ(watch.begin_whole_write(kTable), dos::kSharingViolation) << "and no act begins on it again";
    EXPECT_EQ(watch.before_write(kTable), dos::kSharingViolation);
  }
}

TEST(FileWatchRule, WithoutAGuardEachWriteIsJudgedByTheFileAsTheLastOneLeftIt) {
  FakeQueries facts;
  FileWatch watch(facts);
  watch.watch(kTable, facts.named, facts.now, false);
  EXPECT_EQ(watch.before_write(kTable), 0);
  facts.now = WatchedState{120, 6, 0, 1};  // as the write of 20 bytes past the end leaves it
  watch.after_write(kTable, 100, 20);
  EXPECT_EQ(watch.before_write(kTable), 0);
  EXPECT_EQ(watch.check_unchanged(kTable, "t.dbf"), 0);
  facts.now = WatchedState{130, 7, 0, 1};  // ten bytes more than this write explains
  watch.after_write(kTable, 0, 4);
  EXPECT_EQ(watch.before_write(kTable), dos::kSharingViolation);

  FileWatch fresh(facts);
  fresh.watch(kTable, facts.named, facts.now, false);
  facts.now.modified_seconds = 8;  // written elsewhere since
  EXPECT_EQ(fresh.before_write(kTable), dos::kSharingViolation);
  EXPECT_EQ(fresh.before_write(kTable + 1), 0) << "a file not watched";
  EXPECT_EQ(fresh.check_unchanged(kTable + 1, "t.dbf"), dos::kInvalidHandle);
  fresh.forget(kTable);
  EXPECT_EQ(fresh.check_unchanged(kTable, "t.dbf"), dos::kInvalidHandle);
}

std::vector<NameRecord::Hold> g_let_go;

TEST(NameRecords, OpenCreatedMeetsOnlyWhatTheLastCreateMadeAndEachHoldGoesOnce) {
  g_let_go.clear();
  forget_all_created_files();
  {
    // The record calls this each time it lets go of a hold, so g_let_go shows both which holds
    // went and in what order.
    NameRecord names([](NameRecord::Hold hold) { g_let_go.push_back(hold); });
    const FileIdentity made{1, 10};
    EXPECT_TRUE(names.may_open_created("temp0000.fdx", FileIdentity{1, 99})) << "never asked for";
    // From here until made is called no identity is accepted for the name. A create that fails
    // halfway thus cannot lead to some other file being opened as its result.
    names.create_begins("TEMP0000.FDX");
    EXPECT_FALSE(names.may_open_created("temp0000.fdx", made)) << "a create that failed";
    // The spelling differs from the one given to create_begins, yet both mean the same entry. 41
    // is the hold kept for this file.
    names.made("Temp0000.fdx", "temp0000.fdx", made, 41);
    EXPECT_TRUE(names.may_open_created("temp0000.fdx", made));
    EXPECT_FALSE(names.may_open_created("temp0000.fdx", FileIdentity{1, 11}));
    EXPECT_EQ(created_files_noted(), 1u);
    // The earlier hold goes when the new create begins, not when its file is made, so it goes even
    // if that create then fails.
    names.create_begins("temp0000.fdx");
    EXPECT_EQ(g_let_go, std::vector<NameRecord::Hold>{41}) << "the earlier file's hold";
    names.made("temp0000.fdx", "temp0000.fdx", FileIdentity{1, 12}, 42);
    names.made("DATA\\temp0001.fdx", "data/temp0001.fdx", FileIdentity{1, 13}, 43);

    // Nothing has been erased under this name yet, so no directory is known. After the erase,
    // "data" is found again under either spelling of the path.
    EXPECT_EQ(names.erased_from("data/TEMP0001.FDX"), "");
    names.erased("data/TEMP0001.FDX", "data", FileIdentity{1, 13});
    EXPECT_EQ(names.erased_from("DATA\\temp0001.fdx"), "data");
    // An erase returns the name to the state of one never asked for, where any identity is
    // accepted. The file's hold, 43, has gone with it.
    EXPECT_TRUE(names.may_open_created("DATA\\temp0001.fdx", FileIdentity{1, 77})) << "forgotten";
    EXPECT_EQ(g_let_go, (std::vector<NameRecord::Hold>{41, 43}));
  }
  // Only 42 was still held when the record was destroyed. 41 and 43 are not let go a second time.
  EXPECT_EQ(g_let_go, (std::vector<NameRecord::Hold>{41, 43, 42})) << "the rest when the record goes";
  forget_all_created_files();
}

}  // namespace
}  // namespace tamsk::testing
