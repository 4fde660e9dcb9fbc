// The reference scan's parts; see reference_scan.h.
#include "bench/reference_scan.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "table/coding.h"
#include "table/dbf_header.h"

namespace tamsk::bench {
namespace {

// An upper bound in bytes: read_numbers rounds it down to whole records, so records of 100 bytes
// are read 167772 at a time.
constexpr std::size_t kReadSize = 16u << 20;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The value is built unsigned because overflow then wraps instead of being undefined: 4294967297
// becomes 1. For " -12x" the blank is skipped, the digits give 12 and the x ends them, and 0u - 12
// converts to -12.
std::int32_t parse_number(const std::uint8_t* field, std::size_t width) {
  std::size_t at = 0;
  while (at < width && field[at] == ' ') ++at;
  bool negative = false;
  if (at < width && (field[at] == '+' || field[at] == '-')) {
    negative = field[at] == '-';
    ++at;
  }
  std::uint32_t value = 0;
  while (at < width && field[at] >= '0' && field[at] <= '9') {
    value = value * 10 + static_cast<std::uint32_t>(field[at] - '0');
    ++at;
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// A destructor does not run for an object whose constructor throws, so each failure after the open
// closes the file itself.
TableFile::TableFile(const std::filesystem::path& path)
    : path_(path), file_(std::fopen(path.c_str(), "rb")) {
  if (file_ == nullptr) throw std::runtime_error("cannot open " + path.string());
  std::uint8_t header[dbf::kHeaderSize];
  if (std::fread(header, 1, dbf::kHeaderSize, file_) != dbf::kHeaderSize) {
    std::fclose(file_);
    throw std::runtime_error(path.string() + ": shorter than a header");
  }
  record_count_ = decode_u32(header + dbf::kRecordCountOffset);
  header_length_ = decode_u16(header + dbf::kHeaderLengthOffset);
  record_length_ = decode_u16(header + dbf::kRecordLengthOffset);
  // A header length below kHeaderSize would wrap in the subtraction that sizes descriptors_, and
  // read_numbers divides by the record length.
  if (header_length_ < dbf::kHeaderSize || record_length_ == 0) {
    std::fclose(file_);
    throw std::runtime_error(path.string() + ": bad header");
  }
  descriptors_.resize(header_length_ - dbf::kHeaderSize);
  if (std::fread(descriptors_.data(), 1, descriptors_.size(), file_) != descriptors_.size()) {
    std::fclose(file_);
    throw std::runtime_error(path.string() + ": header cut short");
  }
}

TableFile::~TableFile() { std::fclose(file_); }

// A field's offset is the sum of the widths before it, starting at 1 for the deletion flag: after
// fields of 10 and 5 bytes the next begins at 16.
TableFile::FieldPlace TableFile::field(std::string_view name) const {
  std::size_t offset = 1;
  for (std::size_t at = 0; at + dbf::kDescriptorSize <= descriptors_.size() && descriptors_[at] != dbf::kDescriptorTerminator;
       at += dbf::kDescriptorSize) {
    const std::uint8_t* descriptor = descriptors_.data() + at;
    // A longer name is refused so that the byte after the match, tested below, still lies within
    // the descriptor's name.
    bool same = name.size() < dbf::kDescriptorNameSize;
    for (std::size_t i = 0; same && i < name.size(); ++i) {
      same = lower(static_cast<char>(descriptor[i])) == lower(name[i]);
    }
    // The name must end here too, or "user" would match "user_name".
    if (same && (descriptor[name.size()] == 0 || descriptor[name.size()] == ' ')) {
      const std::size_t width = descriptor[dbf::kDescriptorLengthOffset];
      // Leaving the loop reaches the throw, so a field that runs past the record counts as
      // missing. read_numbers relies on this to stay inside its buffer.
      if (offset + width > record_length_) break;
      return {offset, width};
    }
    offset += descriptor[dbf::kDescriptorLengthOffset];
  }
  throw std::runtime_error(path_.string() + ": no field " + std::string(name));
}

std::vector<NumberedRow> TableFile::read_numbers(FieldPlace number) const {
  std::vector<NumberedRow> rows;
  rows.reserve(record_count_);
  const std::size_t records_per_read = std::max<std::size_t>(1, kReadSize / record_length_);
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[records_per_read * record_length_]);
  // read_text moves the same file position, so each call must seek to the first record anew.
  if (std::fseek(file_, header_length_, SEEK_SET) != 0)
    throw std::runtime_error(path_.string() + ": cannot seek");
  std::uint32_t record = 0;
  while (record < record_count_) {
    const std::size_t wanted = std::min<std::size_t>(records_per_read, record_count_ - record);
    // fread counts whole records, so a last record cut short by the end of the file is not parsed
    // and gets 0 below.
    const std::size_t got = std::fread(buffer.get(), record_length_, wanted, file_);
    for (std::size_t i = 0; i < got; ++i) {
      const std::uint8_t* field = buffer.get() + i * record_length_ + number.offset;
      rows.push_back({parse_number(field, number.width), ++record});
    }
    if (got < wanted) break;
  }
  while (record < record_count_) rows.push_back({0, ++record});
  return rows;
}

// Records count from 1, hence record - 1: with a header of 97 bytes, records of 50 and a field at
// 11, record 3 is read at 97 + 100 + 11 = 208.
std::string TableFile::read_text(std::uint32_t record, FieldPlace text) const {
  std::string bytes(text.width, ' ');
  const long at = static_cast<long>(header_length_) +
                  static_cast<long>(record - 1) * record_length_ + static_cast<long>(text.offset);
  if (std::fseek(file_, at, SEEK_SET) == 0) {
    const std::size_t got = std::fread(bytes.data(), 1, text.width, file_);
    // A partly read field is blanked whole, not returned as a fragment.
    if (got < text.width) bytes.assign(text.width, ' ');
  }
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  return bytes;
}

void sort_rows(std::vector<NumberedRow>& rows) {
  // std::sort is not stable; comparing records on equal numbers fixes the order within a run, and
  // so the order of the reported pairs.
  std::sort(rows.begin(), rows.end(), [](const NumberedRow& a, const NumberedRow& b) {
    return a.number != b.number ? a.number < b.number : a.record < b.record;
  });
}

// The end is trimmed first and then bounds the search from the front, so a text of blanks gives an
// empty string. A trailing TAB stays.
std::string trim_blanks(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  std::size_t begin = 0;
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  return std::string(text.substr(begin, end - begin));
}

std::size_t report_duplicates(const std::vector<NumberedRow>& rows, const TableFile& table,
                              TableFile::FieldPlace name, std::string_view prefix,
                              std::string& out) {
  std::size_t pairs = 0;
  std::size_t run_start = 0;
  while (run_start < rows.size()) {
    // Rows run_start up to but not including run_end share one number.
    std::size_t run_end = run_start + 1;
    while (run_end < rows.size() && rows[run_end].number == rows[run_start].number) ++run_end;
    if (run_end - run_start > 1) {
      std::vector<std::string> names;
      for (std::size_t i = run_start; i < run_end; ++i) {
        // Each name is read once per run, before the pairing, so k rows cost k reads however many
        // pairs they form.
        names.push_back(trim_blanks(table.read_text(rows[i].record, name)));
      }
      // Records 2, 5 and 9 with one number give the pairs 2-5, 2-9 and 5-9.
      for (std::size_t a = 0; a < names.size(); ++a) {
        for (std::size_t b = a + 1; b < names.size(); ++b) {
          out.append(prefix).append("Duplicate: ").append(names[a]).append(", ").append(names[b]).append("\n");
          ++pairs;
        }
      }
    }
    run_start = run_end;
  }
  return pairs;
}

}  // namespace tamsk::bench
