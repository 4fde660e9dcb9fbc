// Writes the seed corpus of the fuzz targets into a directory given on the
// command line: <dir>/table (small valid tables of the three layouts, with
// the header bytes that choose a run set), <dir>/index (index files built
// over small tables), <dir>/key_decoder (the key sequences terminals send).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_process.h"
#include "fuzz/fuzz_tables.h"
#include "index/index_build.h"
#include "index/key_index.h"
#include "table/declarations.h"
#include "table/table.h"
#include "tests/support/dbf_writer.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace tamsk::testing;

// Puts the run-choosing bytes 12 to 19 into a table's header.
std::vector<std::uint8_t> with_choice(std::vector<std::uint8_t> bytes, std::uint8_t layout,
                                      std::uint8_t fault, std::uint32_t value) {
  bytes[13] = fault;
  bytes[14] = layout;
  bytes[15] = 1;
  for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

void write_table_seeds(const std::string& dir) {
  const std::vector<DbfRow> addresses = {address_row("Alpha", 3), address_row("Beta", 5),
                                         address_row("Gamma", 3, true), address_row("Delta", 9)};
  const std::vector<DbfRow> groups = {group_row("Red", 1), group_row("Blue", 1)};
  write_file(dir + "/address", with_choice(dbf_bytes(address_layout(), addresses), 0, 0, 10));
  write_file(dir + "/address_empty", with_choice(dbf_bytes(address_layout(), {}), 0, 0, 1));
  write_file(dir + "/group", with_choice(dbf_bytes(group_layout(), groups), 1, 0, 2));
  write_file(dir + "/group_fault", with_choice(dbf_bytes(group_layout(), groups), 1, 7, 2));
  write_file(dir + "/config", with_choice(dbf_bytes(config_layout(), {config_row(5, 6)}), 2, 0, 7));
  DbfOptions short_file;
  short_file.record_count = 40;
  write_file(dir + "/group_count_beyond_file",
             with_choice(dbf_bytes(group_layout(), groups, short_file), 1, 0, 4));
  DbfOptions memo;
  memo.version = 0x83;
  std::vector<std::uint8_t> with_memo = with_choice(dbf_bytes(group_layout(), groups, memo), 1, 0, 4);
  with_memo[12] = 1;
  write_file(dir + "/group_memo", with_memo);
}

// The index file that the build writes over `table` (an address table).
std::vector<std::uint8_t> built_index(const std::vector<std::uint8_t>& table) {
  tamsk::fuzzing::InputScope scope;
  tamsk::fuzzing::write_input_file("address.dbf", table.data(), table.size());
  tamsk::fuzzing::run_as_program([] {
    tamsk::TableDef& t = tamsk::address_table();
    tamsk::set_table_file(t, "address.dbf");
    tamsk::open_table(t);
    tamsk::set_index_file(tamsk::address_index(), "temp0000.fdx");
    tamsk::build_index(t, tamsk::address_index(), 0);
    tamsk::close_table(t);
  });
  return read_file("temp0000.fdx");
}

void write_index_seeds(const std::string& dir) {
  write_file(dir + "/seven_rows", built_index(tamsk::fuzzing::fuzz_address_table()));
  std::vector<DbfRow> rows;
  for (int i = 0; i < 700; ++i) rows.push_back(address_row("R", (i * 37) % 101));
  write_file(dir + "/three_leaves", built_index(dbf_bytes(address_layout(), rows)));
}

void write_key_seeds(const std::string& dir) {
  const std::vector<std::string> sequences = {
      std::string("\0y\r", 3),  "\x1b[A\x1b[B\x1b[C\x1b[D", "\x1bOH\x1bOF\x1b[1~\x1b[4~",
      "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "\x1bOP\x1b[24~\x1b[[E", "\x1b[1;5D\x1b[12;40R",
      std::string("\x01\x1b", 2), "\x1b\x1b[3;7R\x1bx\x7f\n", "\x03\x1b[?25h\x1b[>c",
      // Terminal strings and C1 controls; then the same on a UTF-8 terminal
      // (the first byte's high bit), with characters.
      "\x02\x1bP1$r0m\x1b\\y\x1b]10;rgb:f/f/f\x07\x90x\x9c\x9b" "5;9R\x8eq\x1bNz",
      "\x85\xc2\x9b" "D\xc3\xbc\xe2\x82\xac\x1b]2;\xc5\x9c\x07\x1b\xc3\xa4\xc2\x90" "a\xc2\x9c"};
  int n = 0;
  for (const std::string& s : sequences) write_file(dir + "/keys" + std::to_string(n++), s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <directory>\n");
    return 2;
  }
  const std::string dir = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(dir + "/table");
  std::filesystem::create_directories(dir + "/key_decoder");
  std::filesystem::create_directories(dir + "/index");
  write_index_seeds(dir + "/index");
  write_table_seeds(dir + "/table");
  write_key_seeds(dir + "/key_decoder");
  return 0;
}
