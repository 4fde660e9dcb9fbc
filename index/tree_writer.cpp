// The tree writer of the index build (tree_writer.h).
#include "index/tree_writer.h"

#include <cstring>

#include "console/run_time_error.h"

namespace tamsk {

// Starts at two levels, so even a single entry gets a branch page above its leaf. With M =
// kPageCapacity, M * M entries still give 2 and one more gives 3.
int tree_height(std::uint64_t elements) {
  int h = 2;
  std::uint64_t reach = std::uint64_t{kPageCapacity} * kPageCapacity;
  while (reach < elements) {
    ++h;
    reach *= kPageCapacity;  // stops long before overflow: elements < 2^33
  }
  return h;
}

TreeWriter::TreeWriter(FileHandle file, int unique) : file_(file) { header_.unique = unique != 0 ? 1 : 0; }

void TreeWriter::write_header() {
  std::vector<std::uint8_t> page(kPageSize, 0);
  encode_header(page.data(), header_);
  write_whole(file_, 0, page.data(), kPageSize);
}

void TreeWriter::write(EntrySource& source, std::uint64_t elements) {
  write_header();
  next_offset_ = kPageSize;
  levels_.assign(static_cast<std::size_t>(tree_height(elements)), std::vector<std::uint8_t>(kPageSize));
  // Must come before the second header write: the root's offset is known only once every page
  // below it is written.
  header_.root = fill(static_cast<int>(levels_.size()), source).first;
  write_header();
}

// Works depth first: children are written before their parent, so one buffer for each level is
// enough, and three leaves at 4096, 8192 and 12288 put their root at 16384.
std::pair<std::uint32_t, KeyPair> TreeWriter::fill(int level, EntrySource& source) {
  std::uint8_t* bytes = levels_[static_cast<std::size_t>(level - 1)].data();
  std::memset(bytes, 0, kPageEntriesOffset);
  PageView page(bytes);
  page.set_kind(level == 1 ? kLeafPage : kBranchPage);
  std::uint16_t count = 0;
  if (level == 1) {
    count = static_cast<std::uint16_t>(source.take(page.entry_bytes(1), kPageCapacity));
  } else {
    while (count < kPageCapacity && source.has_more()) {
      const auto [child, last] = fill(level - 1, source);
      page.set_entry(++count, branch_entry(child, last));
    }
  }
  // The level's buffer still holds the entries of the page written before it; without this a
  // shorter last page would carry them into the file.
  std::memset(page.entry_bytes(count + 1u), 0, kPageSize - kPageEntriesOffset - count * kEntrySize);
  page.set_count(count);
  const std::uint32_t offset = next_offset_;
  next_offset_ += kPageSize;
  write_whole(file_, offset, bytes, kPageSize);
  return {offset, page.pair_of(count)};
}

}  // namespace tamsk
