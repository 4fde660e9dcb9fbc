// Writes the three Velmor tables in large buffered writes; see velmor_generator.h.
#include "bench/velmor_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "table/coding.h"
#include "table/dbf_header.h"

namespace tamsk::bench {
namespace {

// The table header and descriptor layouts are those of table/dbf_header.h.
constexpr std::array<std::uint8_t, 3> kDate = {124, 1, 15};

// A single reservation must fit in this size, because reserve empties the buffer at most once and
// does not grow it.
constexpr std::size_t kWriteBufferSize = 8u << 20;
// The largest value that fits an 8-byte number field. It is also below 2^31, so the casts between
// signed and unsigned numbers keep the value.
constexpr std::uint32_t kLargestNumber = 99999999;

// Array order is the order in the record. The widths drive the descriptors, the offsets and the
// record length, so a field has no stored offset of its own.
struct Field {
  std::string_view name;
  char type;
  std::uint8_t width;
};

// write_address_table passes these widths again as literals, so a changed width must be changed
// there too; write_group_table does the same for its fields.
constexpr std::array<Field, 5> kAddressFields = {{
    {"key", 'C', 20}, {"user_id", 'C', 60}, {"user_name", 'C', 40},
    {"notes", 'C', 60}, {"number", 'N', 8}}};
constexpr std::array<Field, 2> kGroupFields = {{{"name", 'C', 20}, {"number", 'N', 8}}};
constexpr std::array<Field, 45> kConfigFields = {{
    {"max_baud", 'N', 6},  {"port", 'N', 1},      {"special", 'N', 1},  {"irq", 'N', 2},
    {"base", 'N', 6},      {"init1", 'C', 40},    {"init2", 'C', 40},   {"prefix", 'C', 40},
    {"suffix", 'C', 40},   {"number", 'C', 40},   {"name", 'C', 24},    {"title", 'C', 30},
    {"addr1", 'C', 30},    {"addr2", 'C', 30},    {"city", 'C', 30},    {"state", 'C', 2},
    {"zip", 'C', 12},      {"areacode", 'C', 4},  {"country", 'C', 20}, {"get_forums", 'N', 1},
    {"get_phone", 'N', 1}, {"sys_info", 'N', 1},  {"purge_days", 'N', 4}, {"age", 'N', 4},
    {"scan_hdr", 'N', 1},  {"read_wait", 'N', 1}, {"scan_lib", 'N', 1}, {"scan_wait", 'N', 3},
    {"outbox", 'N', 1},    {"lintnum", 'N', 8},   {"lsession", 'N', 8}, {"laddr", 'N', 8},
    {"lgroup", 'N', 8},    {"fsys_msg", 'N', 1},  {"file_len", 'N', 2}, {"file_ext", 'N', 2},
    {"icon_set", 'N', 1},  {"sort", 'N', 2},      {"split", 'N', 1},    {"detect", 'N', 1},
    {"dummy1", 'N', 5},    {"dummy2", 'N', 5},    {"pack", 'N', 3},     {"dummy4", 'N', 7},
    {"version", 'N', 3}}};

// Starts at 1 for the deletion flag ahead of the first field: the group table gives 1 + 20 + 8 =
// 29.
template <std::size_t N>
constexpr std::size_t record_length_of(const std::array<Field, N>& fields) {
  std::size_t length = 1;
  for (const Field& field : fields) length += field.width;
  return length;
}
// The writers reserve records by the header's constants but place fields by these arrays; a
// mismatch stops the build instead of shifting every later record.
static_assert(record_length_of(kAddressFields) == kAddressRecordLength);
static_assert(record_length_of(kGroupFields) == kGroupRecordLength);
static_assert(record_length_of(kConfigFields) == kConfigRecordLength);

// Adds up the widths before the named field, after the flag byte: "number" in the group table lies
// at 1 + 20 = 21. The table writers call this before they open their file, so an unknown name
// throws without touching it.
template <std::size_t N>
std::size_t offset_of(const std::array<Field, N>& fields, std::string_view name) {
  std::size_t offset = 1;
  for (const Field& field : fields) {
    if (field.name == name) return offset;
    offset += field.width;
  }
  throw std::logic_error("no field " + std::string(name));
}

// xoshiro256** seeded through splitmix64: the same seed gives the same stream
// on every platform, unlike the standard distributions.
class Random {
 public:
  // Each state word mixes a different seed value, and the mixing is one-to-one, so the four words
  // differ. They can therefore never all be zero, a state from which next() would return only
  // zeros.
  explicit Random(std::uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    // Taken before state_[1] changes below. The order of these updates defines the stream, so
    // reordering them changes every generated table.
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, bound), bound > 0 (multiply-shift; the bias is below
  // 2^-32 for the bounds used here).
  std::uint32_t below(std::uint32_t bound) {
    // Scales the upper 32 bits in 64-bit arithmetic, so the product can't overflow. With bound 10
    // and an upper half of 2^31, the result is 5.
    return static_cast<std::uint32_t>(((next() >> 32) * bound) >> 32);
  }

 private:
  // k must lie in 1..63, since a shift by 64 is undefined.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> state_;
};

// Halves round away from zero: 10 rows at 0.25 give 3. For rates up to 1 the result does not
// exceed rows.
std::uint32_t count_for_rate(std::uint32_t rows, double rate) {
  return static_cast<std::uint32_t>(std::llround(static_cast<double>(rows) * rate));
}

// Marks exactly `count` of `rows` positions, uniformly (selection sampling).
std::vector<bool> choose_rows(Random& random, std::uint32_t rows, std::uint32_t count) {
  std::vector<bool> chosen(rows, false);
  std::uint32_t still_needed = count;
  for (std::uint32_t i = 0; i < rows && still_needed > 0; ++i) {
    // Row i is taken with probability still_needed / (rows - i). Once the rows left equal the
    // number still needed, the test always holds, so the count is met exactly, provided count <=
    // rows. For 2 of 3 rows, the first is taken when the draw is 0 or 1.
    if (random.below(rows - i) < still_needed) {
      chosen[i] = true;
      --still_needed;
    }
  }
  return chosen;
}

// Both vectors are indexed by row position, from 0, and have one element per row.
struct Numbering {
  std::vector<std::int32_t> numbers;
  std::vector<bool> deleted;
  TableSummary summary;
};

void check_shape(const TableShape& shape, const char* table) {
  const std::string name(table);
  // Written as a negated range test so that NaN, which fails every comparison, is rejected as
  // well.
  if (!(shape.duplicate_rate >= 0.0 && shape.duplicate_rate < 1.0))
    throw std::invalid_argument(name + ": the duplicate rate must lie in [0, 1)");
  if (!(shape.deleted_rate >= 0.0 && shape.deleted_rate <= 1.0))
    throw std::invalid_argument(name + ": the deleted rate must lie in [0, 1]");
  if (shape.rows > kLargestNumber)
    throw std::invalid_argument(name + ": at most 99999999 rows fit an 8-digit number");
  if (shape.highest && (*shape.highest < shape.rows || *shape.highest > kLargestNumber))
    throw std::invalid_argument(name + ": the highest number must lie in [rows, 99999999]");
  // A rate below 1 can still round up to all rows: 10 rows at 0.96 give 10. number_rows would then
  // have no keeper to draw from.
  if (shape.rows > 0 && count_for_rate(shape.rows, shape.duplicate_rate) >= shape.rows)
    throw std::invalid_argument(name + ": the duplicate rate leaves no row with its own number");
}

Numbering number_rows(const TableShape& shape, std::uint64_t seed) {
  Random random(seed);
  const std::uint32_t rows = shape.rows;
  // With highest 100 and 10 rows the run is 91..100; without highest it starts at 1. The
  // subtraction relies on check_shape having ensured highest >= rows.
  const std::uint32_t first = (shape.highest ? *shape.highest - rows : 0) + 1;

  Numbering result;
  result.numbers.resize(rows);
  for (std::uint32_t i = 0; i < rows; ++i) result.numbers[i] = static_cast<std::int32_t>(first + i);
  // Fisher-Yates shuffle from the end: position i - 1 swaps with one of the first i positions,
  // itself included. With 0 or 1 rows nothing is drawn.
  for (std::uint32_t i = rows; i > 1; --i) {
    std::swap(result.numbers[i - 1], result.numbers[random.below(i)]);
  }

  // Each chosen row takes the number of a row that keeps its own, so exactly
  // `duplicates` numbers vanish and the rest stay distinct.
  const std::uint32_t duplicates = count_for_rate(rows, shape.duplicate_rate);
  if (duplicates > 0) {
    const std::vector<bool> takes_other = choose_rows(random, rows, duplicates);
    // Positions of the rows that keep their number. Only these are read as sources below, so the
    // order in which the other rows are overwritten doesn't matter. Several rows may draw the same
    // keeper, so a number can occur more than twice.
    std::vector<std::uint32_t> keepers;
    keepers.reserve(rows - duplicates);
    for (std::uint32_t i = 0; i < rows; ++i) {
      if (!takes_other[i]) keepers.push_back(i);
    }
    for (std::uint32_t i = 0; i < rows; ++i) {
      if (takes_other[i]) {
        result.numbers[i] = result.numbers[keepers[random.below(static_cast<std::uint32_t>(keepers.size()))]];
      }
    }
  }
  const std::uint32_t deleted = count_for_rate(rows, shape.deleted_rate);
  // Drawn from the same generator after the duplicates, so changing the duplicate rate can also
  // change which rows are flagged. Flagged rows keep their number and count towards the highest.
  result.deleted = choose_rows(random, rows, deleted);

  result.summary.rows = rows;
  result.summary.duplicate_rows = duplicates;
  result.summary.deleted_rows = deleted;
  // Searched after the duplicates are made, because the top number may have vanished: if the row
  // holding 3 in {3, 1, 2} takes another's number, the highest is 2.
  result.summary.highest_number =
      rows == 0 ? 0 : *std::max_element(result.numbers.begin(), result.numbers.end());
  return result;
}

// Right-justified decimal in `width` bytes (blanks on the left), as dBASE III
// stores a number field. REQUIRES: the digits fit.
void put_number(std::uint8_t* field, std::size_t width, std::uint64_t value) {
  std::memset(field, ' ', width);
  std::size_t at = width;
  // Fills from the right: 42 in width 8 puts '2' at index 7 and '4' at index 6. The body runs
  // before the test, so 0 is stored as one '0'; width must be at least 1.
  do {
    field[--at] = static_cast<std::uint8_t>('0' + value % 10);
    value /= 10;
  } while (value != 0 && at > 0);
}

// Copies `text` into the field, blank padded, cut at the width.
void put_text(std::uint8_t* field, std::size_t width, std::string_view text) {
  // An empty text leaves the whole field blank, which the config table uses. No terminating null
  // is written.
  const std::size_t length = std::min(width, text.size());
  std::memcpy(field, text.data(), length);
  std::memset(field + length, ' ', width - length);
}

// Writes decimal digits of `value` at `at`, returns the end.
char* append_decimal(char* at, std::uint32_t value) {
  // Ten digits hold the largest 32-bit value, 4294967295. They are produced lowest first and then
  // copied out in reverse, without a terminating null.
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

// Collects a table in memory and writes it in large blocks. Callers reserve space, fill it, and
// end with finish(); without that call the bytes still in the buffer are lost.
class TableWriter {
 public:
  explicit TableWriter(const std::filesystem::path& path)
      : path_(path), file_(std::fopen(path.c_str(), "wb")), buffer_(new std::uint8_t[kWriteBufferSize]) {
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path_.string());
    // The class does its own buffering, so stdio's is turned off. This has to come before any
    // other operation on the stream.
    std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  // Closes the file when an exception skipped finish() or its flush failed. Buffered bytes are not
  // written here.
  ~TableWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Room for `size` bytes at the end of the buffer, flushing first if needed.
  std::uint8_t* reserve(std::size_t size) {
    // The returned pointer holds only until the next reserve, which may flush and hand out the
    // same memory again. The space can contain bytes of earlier records, so the caller must fill
    // all of it.
    if (used_ + size > kWriteBufferSize) flush();
    std::uint8_t* at = buffer_.get() + used_;
    used_ += size;
    return at;
  }

  void finish() {
    flush();
    // Closing can also report a write error, so its result is checked. file_ is cleared on both
    // paths, or the destructor would close the stream a second time.
    if (std::fclose(file_) != 0) {
      file_ = nullptr;
      throw std::runtime_error("cannot write " + path_.string());
    }
    file_ = nullptr;
  }

 private:
  void flush() {
    // A short write counts as a failure.
    if (used_ > 0 && std::fwrite(buffer_.get(), 1, used_, file_) != used_)
      throw std::runtime_error("cannot write " + path_.string());
    used_ = 0;
  }

  std::filesystem::path path_;
  std::FILE* file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
};

template <std::size_t N>
void write_header(TableWriter& writer, const std::array<Field, N>& fields, std::uint32_t records) {
  const std::size_t header_length = dbf::kHeaderSize + dbf::kDescriptorSize * N + 1;
  std::uint8_t* header = writer.reserve(header_length);
  // The reserved space is not cleared. The zeros fill the bytes not set below and pad the field
  // names.
  std::memset(header, 0, header_length);
  header[dbf::kVersionOffset] = dbf::kVersionPlain;
  std::memcpy(header + dbf::kDateOffset, kDate.data(), kDate.size());
  // The header goes out first and is not revisited, so the record count must be known before the
  // first row is written.
  encode_u32(header + dbf::kRecordCountOffset, records);
  encode_u16(header + dbf::kHeaderLengthOffset, static_cast<std::uint16_t>(header_length));
  encode_u16(header + dbf::kRecordLengthOffset, static_cast<std::uint16_t>(record_length_of(fields)));
  for (std::size_t i = 0; i < N; ++i) {
    std::uint8_t* descriptor = header + dbf::kHeaderSize + dbf::kDescriptorSize * i;
    // Copies at most one byte less than the name area, so a zero always ends the name.
    std::memcpy(descriptor, fields[i].name.data(), std::min(dbf::kDescriptorNameSize - 1, fields[i].name.size()));
    descriptor[dbf::kDescriptorTypeOffset] = static_cast<std::uint8_t>(fields[i].type);
    descriptor[dbf::kDescriptorLengthOffset] = fields[i].width;
    descriptor[dbf::kDescriptorDecimalsOffset] = 0;
  }
  header[header_length - 1] = dbf::kDescriptorTerminator;
}

constexpr std::array<std::string_view, 16> kGivenNames = {
    "Ada", "Boris", "Clara", "Dmitri", "Elena", "Farid", "Greta", "Hugo",
    "Irma", "Jonas", "Katja", "Lars", "Mira", "Nils", "Olga", "Piet"};
constexpr std::array<std::string_view, 16> kFamilyNames = {
    "Arendt", "Brandt", "Castell", "Dorn", "Eckert", "Falk", "Gruber", "Hahn",
    "Imhof", "Jansen", "Keller", "Lorenz", "Moser", "Nagel", "Oswald", "Pohl"};

void write_address_table(const std::filesystem::path& path, const Numbering& numbering) {
  const std::size_t key_at = offset_of(kAddressFields, "key");
  const std::size_t user_id_at = offset_of(kAddressFields, "user_id");
  const std::size_t user_name_at = offset_of(kAddressFields, "user_name");
  const std::size_t notes_at = offset_of(kAddressFields, "notes");
  const std::size_t number_at = offset_of(kAddressFields, "number");
  TableWriter writer(path);
  const auto rows = static_cast<std::uint32_t>(numbering.numbers.size());
  write_header(writer, kAddressFields, rows);
  // Must hold the longest text built below, since the appends don't check: the note takes 26
  // characters plus at most 8 digits.
  char text[64];
  for (std::uint32_t i = 0; i < rows; ++i) {
    const std::uint32_t record = i + 1;
    std::uint8_t* at = writer.reserve(kAddressRecordLength);
    at[0] = numbering.deleted[i] ? '*' : ' ';

    // copy_n leaves out the literal's null and returns the end of the copy, so its count must
    // match the literal's length. Record 17 gets the key "K17".
    char* end = append_decimal(std::copy_n("K", 1, text), record);
    put_text(at + key_at, 20, {text, static_cast<std::size_t>(end - text)});

    end = append_decimal(std::copy_n("user", 4, text), record);
    end = std::copy_n("@velmor.test", 12, end);
    put_text(at + user_id_at, 60, {text, static_cast<std::size_t>(end - text)});

    const std::string_view given = kGivenNames[record % kGivenNames.size()];
    // The given name changes with every record and the family name every 16, so the pairs repeat
    // after 256 records; the appended number keeps the names distinct. Record 17 becomes "Boris
    // Brandt 17".
    const std::string_view family = kFamilyNames[(record / kGivenNames.size()) % kFamilyNames.size()];
    end = std::copy(given.begin(), given.end(), text);
    *end++ = ' ';
    end = std::copy(family.begin(), family.end(), end);
    *end++ = ' ';
    end = append_decimal(end, record);
    put_text(at + user_name_at, 40, {text, static_cast<std::size_t>(end - text)});

    end = append_decimal(std::copy_n("Met at the meeting of row ", 26, text), record);
    put_text(at + notes_at, 60, {text, static_cast<std::size_t>(end - text)});

    put_number(at + number_at, 8, static_cast<std::uint32_t>(numbering.numbers[i]));
  }
  *writer.reserve(1) = dbf::kEndOfFile;
  writer.finish();
}

void write_group_table(const std::filesystem::path& path, const Numbering& numbering) {
  const std::size_t name_at = offset_of(kGroupFields, "name");
  const std::size_t number_at = offset_of(kGroupFields, "number");
  TableWriter writer(path);
  const auto rows = static_cast<std::uint32_t>(numbering.numbers.size());
  write_header(writer, kGroupFields, rows);
  char text[32];
  for (std::uint32_t i = 0; i < rows; ++i) {
    std::uint8_t* at = writer.reserve(kGroupRecordLength);
    at[0] = numbering.deleted[i] ? '*' : ' ';
    // The name follows the row's position, not its number, so rows that share a number still have
    // different names.
    char* end = append_decimal(std::copy_n("Group ", 6, text), i + 1);
    put_text(at + name_at, 20, {text, static_cast<std::size_t>(end - text)});
    put_number(at + number_at, 8, static_cast<std::uint32_t>(numbering.numbers[i]));
  }
  *writer.reserve(1) = dbf::kEndOfFile;
  writer.finish();
}

void write_config_table(const std::filesystem::path& path, std::int32_t next_address,
                        std::int32_t next_group) {
  TableWriter writer(path);
  write_header(writer, kConfigFields, 1);
  std::uint8_t* record = writer.reserve(kConfigRecordLength);
  record[0] = ' ';
  std::size_t offset = 1;
  // Walks the fields in record order and picks values by name. Numbers not named here become 0 and
  // other texts blank, so every byte of the reserved record is set.
  for (const Field& field : kConfigFields) {
    if (field.type == 'N') {
      std::uint64_t value = 0;
      if (field.name == "laddr") value = static_cast<std::uint32_t>(next_address);
      if (field.name == "lgroup") value = static_cast<std::uint32_t>(next_group);
      if (field.name == "max_baud") value = 19200;
      if (field.name == "port") value = 1;
      put_number(record + offset, field.width, value);
    } else if (field.name == "name") {
      put_text(record + offset, field.width, "Velmor Bench");
    } else {
      put_text(record + offset, field.width, "");
    }
    offset += field.width;
  }
  *writer.reserve(1) = dbf::kEndOfFile;
  writer.finish();
}

}  // namespace

VelmorSummary generate_velmor_directory(const std::filesystem::path& directory,
                                        const VelmorShape& shape) {
  // Both shapes are checked before anything is created, so a rejected shape leaves the disk
  // untouched.
  check_shape(shape.address, "address");
  check_shape(shape.group, "group");
  std::filesystem::create_directories(directory);

  VelmorSummary summary;
  {
    // Each table gets its own stream: seed 1 uses 3 and 4, seed 2 uses 5 and 6. Changing one
    // table's shape therefore leaves the other table's rows as they were.
    const Numbering address = number_rows(shape.address, shape.seed * 2 + 1);
    write_address_table(directory / "address.dbf", address);
    summary.address = address.summary;
  }
  {
    // The address numbering was freed at the end of its block, so the two tables' vectors are not
    // in memory together.
    const Numbering group = number_rows(shape.group, shape.seed * 2 + 2);
    write_group_table(directory / "group.dbf", group);
    summary.group = group.summary;
  }
  // The next free numbers; a table that already holds 99999999 keeps it
  // there, since nothing larger fits the field.
  const auto next_free = [](std::int32_t highest) {
    // An empty table has highest 0, so its next free number is 1.
    return std::min<std::int32_t>(highest + 1, static_cast<std::int32_t>(kLargestNumber));
  };
  write_config_table(directory / "config.dbf", next_free(summary.address.highest_number),
                     next_free(summary.group.highest_number));
  return summary;
}

}  // namespace tamsk::bench
