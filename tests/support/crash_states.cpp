/*
 * Rebuilds what a disk could hold if power were lost partway through a recorded run.
 * disk_operations() turns the recorded calls into operations on files and names, and Disk replays
 * them, keeping data that a sync has settled apart from data still pending. From one such point,
 * materialize() builds a directory by deciding for each pending name and page whether it landed.
 * state_after() leaves those decisions to its caller, for_each_torn_state() tears single writes at
 * page boundaries, and unsynced_at_shutting_down() lists what was still pending when the run
 * announced its end.
 */
#include "tests/support/crash_states.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

namespace tamsk::testing {
namespace {

// The unit in which written data lands or is lost. A write of 10 bytes at offset 4090 touches
// pages 0 and 1, so its first 6 bytes can reach the disk without its last 4.
constexpr std::uint64_t kPage = 4096;

// Operations must carry forward slashes, since directory_of() looks for no other separator.
std::string native(const std::string& dos_path) {
  std::string path = dos_path;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// A name without a slash gives "", and a directory sync recorded for such a name gives "" too, so
// the two match when Disk settles pending names.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

// Needs calls recorded with keep_written_bytes(true), as the bytes of a write are taken from
// call.written. A mark of i means that the message came before call i.
std::vector<DiskOperation> disk_operations(const std::vector<RecordedCall>& calls,
                                           std::optional<std::size_t> shutting_down_at) {
  std::vector<DiskOperation> operations;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Tested before the path check below, so the mark is kept even when call i itself is skipped.
    if (shutting_down_at == i) operations.push_back({DiskOperation::Kind::kShuttingDown, "", 0, {}});
    const RecordedCall& call = calls[i];
    if (call.path.empty() || call.path == kNamelessPath || call.path == kPrivateDirectoryPath) continue;
    const std::string path = native(call.path);
    switch (call.kind) {
      case FileCall::kWrite:
        // A short write counts with the bytes that did get written. One that wrote nothing leaves
        // no operation.
        if (call.done > 0) operations.push_back({DiskOperation::Kind::kWrite, path, call.offset, call.written});
        break;
      case FileCall::kSync:
        operations.push_back({DiskOperation::Kind::kSync, path, 0, {}});
        break;
      case FileCall::kSyncDirectory:
        operations.push_back({DiskOperation::Kind::kSyncDirectory, directory_of(path), 0, {}});
        break;
      case FileCall::kCreate:
        if (call.code == dos::kOk) operations.push_back({DiskOperation::Kind::kCreate, path, 0, {}});
        break;
      case FileCall::kErase:
        if (call.code == dos::kOk) operations.push_back({DiskOperation::Kind::kErase, path, 0, {}});
        break;
      default:
        break;
    }
  }
  // The loop never reaches this index, so a message that came after the last call is marked here.
  if (shutting_down_at == calls.size()) operations.push_back({DiskOperation::Kind::kShuttingDown, "", 0, {}});
  return operations;
}

// Only the first occurrence sets the mark, and the text has to arrive within one write to be
// found. The mark is the number of calls recorded so far: after 40 calls it is 40, which places it
// before the call with index 40.
void MarkingConsole::write(const char* bytes, std::size_t n) {
  if (!shutting_down_at && std::string_view(bytes, n).find("Shutting Down!") != std::string_view::npos) {
    shutting_down_at = recorder_.calls().size();
  }
  inner_.write(bytes, n);
}

CrashStates::CrashStates(DirectoryFiles before, std::vector<DiskOperation> operations,
                         std::vector<std::string> scratch)
    : before_(std::move(before)), operations_(std::move(operations)), scratch_(std::move(scratch)) {}

namespace {

// One file's data: what is on the disk, what the run has written, and of
// each page written since the last sync, the page as each write left it.
struct FileData {
  std::vector<std::uint8_t> durable;
  std::vector<std::uint8_t> current;
  // Keyed by page number, with the oldest version first. Each version is the whole page, so it
  // includes the effect of the earlier writes to it.
  std::map<std::uint64_t, std::vector<std::vector<std::uint8_t>>> pending;
};

// A create or an erase that waits for a sync of its directory.
struct NameOperation {
  DiskOperation::Kind kind;
  std::string path;
};

// The disk after the first `done` operations, with what is not yet synced
// still open.
// A write since its file's last sync that spans disk pages: the version it
// made of each of its pages (an index into FileData::pending).
struct SpanningWrite {
  std::string path;
  // Page number and version index, in ascending page order. The indexes hold only as long as the
  // pending versions of the file do, so whatever clears those must drop the entry as well.
  std::vector<std::pair<std::uint64_t, std::size_t>> pages;
};

}  // namespace

// The disk after some of the operations, with what is not yet synced still
// open.
struct CrashStates::Disk {
  std::map<std::string, FileData> data;
  std::set<std::string> names;  // on the disk
  // In the order of the run, which matters when one name is erased and then made again.
  std::vector<NameOperation> pending_names;
  std::vector<SpanningWrite> spanning;
  // Files whose bytes no later run reads: only their names are followed.
  const std::vector<std::string>& scratch;

  // Files from before the run start out settled, with equal durable and current bytes and nothing
  // pending. The scratch list is kept by reference and must outlive the Disk.
  Disk(const DirectoryFiles& before, const std::vector<std::string>& scratch_files) : scratch(scratch_files) {
    for (const auto& [path, bytes] : before) {
      data[path] = FileData{bytes, bytes, {}};
      names.insert(path);
    }
  }

  // Operations have to be applied in recorded order and once each, because every page version
  // builds on the bytes left by the one before.
  void apply(const DiskOperation& op) {
    switch (op.kind) {
      case DiskOperation::Kind::kWrite: {
        if (std::find(scratch.begin(), scratch.end(), op.path) != scratch.end()) break;
        FileData& file = data[op.path];
        const std::uint64_t end = op.offset + op.bytes.size();
        // A write beyond the end grows the file, and a gap before its offset reads as zeros.
        if (file.current.size() < end) file.current.resize(end, 0);
        std::memcpy(file.current.data() + op.offset, op.bytes.data(), op.bytes.size());
        SpanningWrite written{op.path, {}};
        for (std::uint64_t page = op.offset / kPage; page * kPage < end; ++page) {
          const std::uint64_t from = page * kPage;
          // The last page is cut at the end of the file. If a write of 10 bytes at offset 4090
          // ends the file at 4100, the version of page 1 is 4 bytes long.
          const std::uint64_t to = std::min<std::uint64_t>(from + kPage, file.current.size());
          file.pending[page].emplace_back(file.current.begin() + static_cast<long>(from),
                                          file.current.begin() + static_cast<long>(to));
          written.pages.emplace_back(page, file.pending[page].size() - 1);
        }
        // A write within one page has no page boundary to tear at, so it is not listed.
        if (written.pages.size() > 1) spanning.push_back(std::move(written));
        break;
      }
      case DiskOperation::Kind::kSync: {
        FileData& file = data[op.path];
        file.durable = file.current;
        file.pending.clear();
        // These entries index into the pending versions just cleared, and for_each_torn_state()
        // would look up pages that are gone.
        std::erase_if(spanning, [&](const SpanningWrite& write) { return write.path == op.path; });
        break;
      }
      case DiskOperation::Kind::kSyncDirectory: {
        // Only names directly in the synced directory are settled, in order. Those of other
        // directories stay pending.
        std::vector<NameOperation> still;
        for (const NameOperation& name : pending_names) {
          if (directory_of(name.path) != op.path) {
            still.push_back(name);
          } else if (name.kind == DiskOperation::Kind::kErase) {
            names.erase(name.path);
          } else {
            names.insert(name.path);
          }
        }
        pending_names = still;
        break;
      }
      case DiskOperation::Kind::kCreate:
        // The former contents and pending pages go at once, while the name itself waits for its
        // directory's sync.
        data[op.path] = FileData{};
        std::erase_if(spanning, [&](const SpanningWrite& write) { return write.path == op.path; });
        pending_names.push_back({op.kind, op.path});
        break;
      case DiskOperation::Kind::kErase:
        // The data stays in place, so a state in which the erase was lost still shows the file
        // with its bytes.
        pending_names.push_back({op.kind, op.path});
        break;
      case DiskOperation::Kind::kShuttingDown:
        break;
    }
  }
};

namespace {

// The files of `disk` with each pending name operation made where
// `made(i)` says so, and each pending page at the version `version(path,
// page, n)` picks of its n (0 lost, i as the i-th write left it).
DirectoryFiles materialize(const CrashStates::Disk& disk, const std::function<bool(std::size_t)>& made,
                           const std::function<std::size_t(const std::string&, std::uint64_t, std::size_t)>& version) {
  // A copy, because the Disk is cached and further states are built from it.
  std::set<std::string> names = disk.names;
  for (std::size_t i = 0; i < disk.pending_names.size(); ++i) {
    if (!made(i)) continue;
    const NameOperation& name = disk.pending_names[i];
    if (name.kind == DiskOperation::Kind::kErase) {
      names.erase(name.path);
    } else {
      names.insert(name.path);
    }
  }
  DirectoryFiles state;
  for (const std::string& path : names) {
    const auto found = disk.data.find(path);
    if (found == disk.data.end()) {
      state[path] = {};
      continue;
    }
    const FileData& file = found->second;
    std::vector<std::uint8_t> bytes = file.durable;
    for (const auto& [page, versions] : file.pending) {
      // A page with two pending versions offers three choices: 0 keeps the durable bytes, 1 takes
      // the page after the first write and 2 after the second.
      const std::size_t pick = version(path, page, versions.size() + 1);
      if (pick == 0) continue;
      const std::vector<std::uint8_t>& kept = versions[pick - 1];
      const std::uint64_t from = page * kPage;
      // A later page can land while an earlier one is lost. With 4096 durable bytes and only a
      // 100-byte version of page 2 kept, the file becomes 8292 bytes long and page 1 reads as
      // zeros.
      if (bytes.size() < from + kept.size()) bytes.resize(from + kept.size(), 0);
      std::copy(kept.begin(), kept.end(), bytes.begin() + static_cast<long>(from));
    }
    state[path] = std::move(bytes);
  }
  return state;
}

}  // namespace

// Defined here, after Disk is complete, because destroying the unique_ptr to it needs the full
// type.
CrashStates::~CrashStates() = default;

// The disk is kept between calls and only moves forward, so asking for rising values of done
// applies each operation once, and a smaller value replays from the start. The returned reference
// is good only until the next call, which may advance or replace the disk. A done beyond the last
// operation means the end of the run.
const CrashStates::Disk& CrashStates::disk_after(std::size_t done) const {
  done = std::min(done, operations_.size());
  if (!disk_ || done < disk_done_) {
    disk_ = std::make_unique<Disk>(before_, scratch_);
    disk_done_ = 0;
  }
  for (; disk_done_ < done; ++disk_done_) disk_->apply(operations_[disk_done_]);
  return *disk_;
}

// choose(n) must return a value below n. It is asked with 2 for each pending name operation, where
// 1 means it was made, then with the version count plus one for each pending page of the files
// present. Answering 0 throughout leaves just what was synced, and n - 1 throughout leaves
// everything the run did.
DirectoryFiles CrashStates::state_after(std::size_t done,
                                        const std::function<std::size_t(std::size_t)>& choose) const {
  const Disk& disk = disk_after(done);
  return materialize(
      disk, [&](std::size_t) { return choose(2) == 1; },
      [&](const std::string&, std::uint64_t, std::size_t n) { return choose(n); });
}

// Builds up to two states for each inner page boundary of each unsynced spanning write: one with
// only the pages before the boundary written, one with only those after. Stops as soon as visit
// returns false, and the count returned includes that last state.
int CrashStates::for_each_torn_state(std::size_t done,
                                     const std::function<bool(const DirectoryFiles&)>& visit) const {
  const Disk& disk = disk_after(done);
  int states = 0;
  for (const SpanningWrite& write : disk.spanning) {
    if (std::find(scratch_.begin(), scratch_.end(), write.path) != scratch_.end()) continue;
    // Which of its pages the write changed: a tear between two pages of
    // which one kept its bytes leaves what the write or no write leaves.
    const FileData& file = disk.data.at(write.path);
    std::vector<bool> changed;
    for (const auto& [page, version] : write.pages) {
      const std::vector<std::uint8_t>& after = file.pending.at(page)[version];
      // The page before this write is the previous pending version or, for the first one since the
      // sync, the durable bytes. A page beyond the durable end comes out empty and so counts as
      // changed.
      std::vector<std::uint8_t> before_write =
          version > 0 ? file.pending.at(page)[version - 1]
                      : std::vector<std::uint8_t>(file.durable.begin() + static_cast<long>(std::min<std::uint64_t>(
                                                                              page * kPage, file.durable.size())),
                                                  file.durable.begin() + static_cast<long>(std::min<std::uint64_t>(
                                                                              (page + 1) * kPage, file.durable.size())));
      changed.push_back(before_write != after);
    }
    // The boundary is the number of pages in front of the tear. For three pages of which the first
    // two changed, boundary 1 gives two states and boundary 2 gives none, since nothing behind it
    // changed.
    for (std::size_t boundary = 1; boundary < write.pages.size(); ++boundary) {
      const bool head = std::find(changed.begin(), changed.begin() + static_cast<long>(boundary), true) !=
                        changed.begin() + static_cast<long>(boundary);
      const bool tail = std::find(changed.begin() + static_cast<long>(boundary), changed.end(), true) != changed.end();
      if (!head || !tail) continue;
      for (const bool head_written : {true, false}) {
        // The pages on the other side of the boundary as they were before
        // the write; everything else as the run left it.
        std::map<std::uint64_t, std::size_t> before_write;
        for (std::size_t i = 0; i < write.pages.size(); ++i) {
          // The version index, used as a pick, means the version before it, because picks count
          // from 1. An index of 2 picks versions[1], and an index of 0 picks the durable page.
          // Later writes to that page are left out too.
          if ((i < boundary) != head_written) before_write[write.pages[i].first] = write.pages[i].second;
        }
        ++states;
        const bool more = visit(materialize(
            disk, [](std::size_t) { return true; },
            [&](const std::string& path, std::uint64_t page, std::size_t n) -> std::size_t {
              if (path == write.path) {
                const auto found = before_write.find(page);
                if (found != before_write.end()) return found->second;
              }
              // The highest pick is the newest version, so the other pages hold what the run last
              // wrote.
              return n - 1;
            }));
        if (!more) return states;
      }
    }
  }
  return states;
}

// An empty result means that nothing outside the scratch files was pending at the mark. Without a
// mark the list holds one line saying so, so such a run cannot pass for a synced one.
std::vector<std::string> CrashStates::unsynced_at_shutting_down() const {
  const auto mark = std::find_if(operations_.begin(), operations_.end(), [](const DiskOperation& op) {
    return op.kind == DiskOperation::Kind::kShuttingDown;
  });
  if (mark == operations_.end()) return {"(the run never said \"Shutting Down!\")"};
  // The position of the mark equals the number of operations before it, so nothing that follows
  // the message is applied.
  const Disk& disk = disk_after(static_cast<std::size_t>(mark - operations_.begin()));
  std::vector<std::string> unsynced;
  auto is_scratch = [&](const std::string& path) {
    return std::find(scratch_.begin(), scratch_.end(), path) != scratch_.end();
  };
  for (const auto& [path, file] : disk.data) {
    // A pending page counts even if the write left its bytes as they were.
    if (!file.pending.empty() && !is_scratch(path)) unsynced.push_back("written: " + path);
  }
  for (const NameOperation& name : disk.pending_names) {
    // The filter matters here, since Disk follows the names of scratch files though it ignores
    // their writes.
    if (!is_scratch(name.path)) unsynced.push_back("erased or made: " + name.path);
  }
  return unsynced;
}

}  // namespace tamsk::testing
