// The lean index build; see lean_build.h.
#include "bench/lean_build.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "index/index_format.h"
#include "index/index_sort.h"
#include "index/tree_writer.h"
#include "table/coding.h"
#include "table/dbf_header.h"
#include "table/field_values.h"

namespace tamsk::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBytes = 128 * 1024;

[[noreturn]] void fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "lean build: cannot %s %s\n", what, path.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point* mark) {
  const Clock::time_point now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - *mark).count();
  *mark = now;
  return ms;
}

// Fresh memory, as the program's pool gives it: no page touched yet.
class FreshMemory {
 public:
  explicit FreshMemory(std::size_t bytes) : bytes_(std::max<std::size_t>(bytes, 1)) {
    memory_ = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory_ == MAP_FAILED) fail("map", "memory");
  }
  ~FreshMemory() { ::munmap(memory_, bytes_); }
  FreshMemory(const FreshMemory&) = delete;
  FreshMemory& operator=(const FreshMemory&) = delete;
  template <typename T>
  T* as() const {
    return static_cast<T*>(memory_);
  }

 private:
  std::size_t bytes_;
  void* memory_;
};

struct TableShape {
  std::uint32_t records = 0;
  std::uint64_t header_length = 0;
  std::uint32_t record_length = 0;
};

TableShape read_shape(int fd, const std::string& path) {
  std::uint8_t header[dbf::kHeaderSize];
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) fail("read", path);
  TableShape shape;
  shape.records = decode_u32(header + dbf::kRecordCountOffset);
  shape.header_length = decode_u16(header + dbf::kHeaderLengthOffset);
  shape.record_length = decode_u16(header + dbf::kRecordLengthOffset);
  if (shape.record_length == 0 || shape.record_length > kReadBytes) fail("take the record length of", path);
  return shape;
}

// Reads `count` records from `first` (from 1) on into `buffer`; records the
// file does not hold whole read as blanks, as the program reads them.
void read_records(int fd, const TableShape& shape, std::uint32_t first, std::uint32_t count, std::uint8_t* buffer,
                  const std::string& path) {
  const std::size_t bytes = std::size_t{count} * shape.record_length;
  std::size_t done = 0;
  const auto offset = static_cast<off_t>(shape.header_length + std::uint64_t{first - 1} * shape.record_length);
  while (done < bytes) {
    const ssize_t got = ::pread(fd, buffer + done, bytes - done, offset + static_cast<off_t>(done));
    if (got < 0) fail("read", path);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  const std::size_t whole = done / shape.record_length * shape.record_length;
  std::memset(buffer + whole, ' ', bytes - whole);
}

// The textbook radix sort: every digit counted in one read, then one
// scatter per byte of the key in which the keys differ. Stable, so pairs
// collected in record order come out in index order.
std::uint64_t* radix_sort(std::uint64_t* values, std::uint64_t* scratch, std::size_t n) {
  std::vector<std::size_t> counts(4 * 256, 0);
  std::uint32_t any = 0;
  std::uint32_t all = ~std::uint32_t{0};
  for (std::size_t i = 0; i < n; ++i) {
    const auto key = static_cast<std::uint32_t>(values[i] >> 32);
    any |= key;
    all &= key;
    for (int d = 0; d < 4; ++d) ++counts[d * 256 + ((key >> (8 * d)) & 0xFF)];
  }
  for (int d = 0; d < 4; ++d) {
    if ((((any ^ all) >> (8 * d)) & 0xFF) == 0) continue;
    std::size_t* count = counts.data() + d * 256;
    std::size_t start = 0;
    for (int b = 0; b < 256; ++b) start += std::exchange(count[b], start);
    const int shift = 32 + 8 * d;
    for (std::size_t i = 0; i < n; ++i) scratch[count[(values[i] >> shift) & 0xFF]++] = values[i];
    std::swap(values, scratch);
  }
  return values;
}

// Writes the tree bottom-up from the sorted pairs: a page of each level
// filled in turn, each written as soon as it is full (the root only at the
// end), a page's entry going into its parent once the page is written, so
// that pages come in the program's order.
class LeanTreeWriter {
 public:
  LeanTreeWriter(int fd, std::uint64_t elements, const std::string& path)
      : fd_(fd), path_(path), height_(tree_height(elements)),
        pages_(static_cast<std::size_t>(height_), std::vector<std::uint8_t>(kPageSize, 0)),
        counts_(static_cast<std::size_t>(height_), 0) {}

  void write(const std::uint64_t* sorted, std::size_t n) {
    write_page(0, header_page(0).data());
    std::size_t at = 0;
    while (at < n) {
      const std::size_t take = std::min<std::size_t>(kPageCapacity, n - at);
      std::uint8_t* leaf = pages_[0].data();
      for (std::size_t i = 0; i < take; ++i) {
        encode_entry(leaf + kPageEntriesOffset + i * kEntrySize, leaf_entry(unpack_pair(sorted[at + i])));
      }
      counts_[0] = take;
      at += take;
      finish(0, at == n);
    }
    write_page(0, header_page(root_).data());
  }

 private:
  std::vector<std::uint8_t> header_page(std::uint32_t root) const {
    std::vector<std::uint8_t> page(kPageSize, 0);
    IndexHeader header;
    header.root = root;
    encode_header(page.data(), header);
    return page;
  }

  void write_page(std::uint32_t offset, const std::uint8_t* bytes) {
    if (::pwrite(fd_, bytes, kPageSize, offset) != static_cast<ssize_t>(kPageSize)) fail("write", path_);
  }

  // Writes the page of `level` (0: leaf), its entry into the parent; the
  // parent follows when it is full, or when nothing follows (`last`).
  void finish(int level, bool last) {
    std::uint8_t* bytes = pages_[static_cast<std::size_t>(level)].data();
    const auto count = static_cast<std::uint16_t>(counts_[static_cast<std::size_t>(level)]);
    PageView page(bytes);
    std::memset(bytes, 0, kPageEntriesOffset);
    page.set_kind(level == 0 ? kLeafPage : kBranchPage);
    page.set_count(count);
    std::memset(page.entry_bytes(count + 1u), 0, kPageSize - kPageEntriesOffset - count * kEntrySize);
    const std::uint32_t offset = next_offset_;
    next_offset_ += kPageSize;
    write_page(offset, bytes);
    counts_[static_cast<std::size_t>(level)] = 0;
    if (level + 1 == height_) {
      root_ = offset;
      return;
    }
    std::size_t& parent_count = counts_[static_cast<std::size_t>(level + 1)];
    PageView(pages_[static_cast<std::size_t>(level + 1)].data()).set_entry(++parent_count,
                                                                           branch_entry(offset, page.pair_of(count)));
    if (last || (parent_count == kPageCapacity && level + 2 < height_)) finish(level + 1, last);
  }

  int fd_;
  const std::string& path_;
  int height_;
  std::vector<std::vector<std::uint8_t>> pages_;
  std::vector<std::size_t> counts_;
  std::uint32_t next_offset_ = kPageSize;
  std::uint32_t root_ = 0;
};

bool same_file_bytes(const std::string& a, const std::string& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 16);
  std::vector<char> bb(1 << 16);
  while (same) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

}  // namespace

LeanBuildFigures lean_build(const std::string& table_path, int number_offset, int number_width,
                            const std::string& index_path, const std::string& compare_with) {
  LeanBuildFigures figures;
  const int table = ::open(table_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (table < 0) fail("open", table_path);
  const TableShape shape = read_shape(table, table_path);
  figures.rows = shape.records;
  const std::uint32_t per_read = static_cast<std::uint32_t>(kReadBytes / shape.record_length);
  std::vector<std::uint8_t> buffer(std::size_t{per_read} * shape.record_length);

  Clock::time_point mark = Clock::now();
  for (std::uint32_t first = 1; first <= shape.records; first += per_read) {
    read_records(table, shape, first, std::min(per_read, shape.records - first + 1), buffer.data(), table_path);
  }
  figures.read_ms = ms_since(&mark);

  const std::size_t elements = std::size_t{shape.records} + 1;
  FreshMemory values_memory(elements * sizeof(std::uint64_t));
  FreshMemory scratch_memory(elements * sizeof(std::uint64_t));
  auto* values = values_memory.as<std::uint64_t>();
  std::vector<std::int32_t> keys(per_read);
  for (std::uint32_t first = 1; first <= shape.records; first += per_read) {
    const std::uint32_t count = std::min(per_read, shape.records - first + 1);
    read_records(table, shape, first, count, buffer.data(), table_path);
    parse_field_numbers(buffer.data() + number_offset, shape.record_length, number_width, count, keys.data());
    for (std::uint32_t i = 0; i < count; ++i) values[first - 1 + i] = pack_pair(KeyPair{keys[i], first + i});
  }
  values[shape.records] = pack_pair(kEndPair);
  ::close(table);
  figures.collect_ms = ms_since(&mark);

  const std::uint64_t* sorted = radix_sort(values, scratch_memory.as<std::uint64_t>(), elements);
  figures.sort_ms = ms_since(&mark);

  const int index = ::open(index_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (index < 0) fail("create", index_path);
  LeanTreeWriter(index, elements, index_path).write(sorted, elements);
  if (::close(index) != 0) fail("close", index_path);
  figures.tree_write_ms = ms_since(&mark);

  figures.same_bytes = same_file_bytes(index_path, compare_with);
  mark = Clock::now();
  if (::unlink(index_path.c_str()) != 0) fail("erase", index_path);
  figures.erase_ms = ms_since(&mark);
  return figures;
}

}  // namespace tamsk::bench
