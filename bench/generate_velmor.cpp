// Command line of the Velmor directory generator:
//   generate_velmor DIR --address-rows N --group-rows M --duplicate-rate R
//                   --deleted-rate D --seed S [--highest H]
//                   [--group-duplicate-rate R] [--group-deleted-rate D]
// The group rates default to the address ones; --highest applies to both.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "bench/velmor_generator.h"

namespace {

// Writes the reason and the options to standard error and exits with 2, which keeps a wrong
// command line apart from the 1 of a failed generation. It never returns, so callers need no error
// path after it.
[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "generate_velmor: %s\n"
               "usage: generate_velmor DIR --address-rows N --group-rows M --duplicate-rate R\n"
               "       --deleted-rate D --seed S [--highest H] [--group-duplicate-rate R]\n"
               "       [--group-deleted-rate D]\n",
               why);
  std::exit(2);
}

// Reads an unsigned decimal number. `option` is the whole message for usage, not just the option's
// name.
std::uint64_t parse_unsigned(std::string_view text, const char* option) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use: `12x` gives 12 without an error, and
  // only the end test refuses it. Empty text, a sign and a value beyond 64 bits set the error.
  if (error != std::errc() || end != text.data() + text.size()) usage(option);
  return value;
}

double parse_rate(const std::string& text, const char* option) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Empty text needs its own test, because strtod then leaves `end` on the closing zero, just as
  // after a number read in full.
  if (text.empty() || *end != '\0') usage(option);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using tamsk::bench::VelmorShape;
  if (argc < 2) usage("no directory given");
  const std::string directory = argv[1];
  VelmorShape shape;
  // These marks record that an option was given, which its value cannot tell: `--seed 0` is a
  // valid choice and must not count as missing.
  bool address_rows = false, group_rows = false, seed = false;
  bool group_duplicates = false, group_deleted = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    // Every option takes a value, so this is tested before the name is looked at: an unknown
    // option standing last is reported as lacking its value.
    if (i + 1 >= argc) usage("an option lacks its value");
    // Steps over the value here, so the loop's own increment lands on the next option. An option
    // given twice keeps the later value.
    const std::string value = argv[++i];
    if (option == "--address-rows") {
      shape.address.rows = static_cast<std::uint32_t>(parse_unsigned(value, "bad --address-rows"));
      address_rows = true;
    } else if (option == "--group-rows") {
      shape.group.rows = static_cast<std::uint32_t>(parse_unsigned(value, "bad --group-rows"));
      group_rows = true;
    } else if (option == "--duplicate-rate") {
      shape.address.duplicate_rate = parse_rate(value, "bad --duplicate-rate");
    } else if (option == "--deleted-rate") {
      shape.address.deleted_rate = parse_rate(value, "bad --deleted-rate");
    } else if (option == "--group-duplicate-rate") {
      shape.group.duplicate_rate = parse_rate(value, "bad --group-duplicate-rate");
      group_duplicates = true;
    } else if (option == "--group-deleted-rate") {
      shape.group.deleted_rate = parse_rate(value, "bad --group-deleted-rate");
      group_deleted = true;
    } else if (option == "--seed") {
      shape.seed = parse_unsigned(value, "bad --seed");
      seed = true;
    } else if (option == "--highest") {
      const auto highest = static_cast<std::uint32_t>(parse_unsigned(value, "bad --highest"));
      shape.address.highest = highest;
      shape.group.highest = highest;
    } else {
      usage("unknown option");
    }
  }
  if (!address_rows || !group_rows || !seed) usage("--address-rows, --group-rows and --seed are required");
  // The defaults are copied after the loop so that the order of the options does not matter. With
  // `--group-duplicate-rate 0 --duplicate-rate 0.2` the mark keeps the group rate at 0.
  if (!group_duplicates) shape.group.duplicate_rate = shape.address.duplicate_rate;
  if (!group_deleted) shape.group.deleted_rate = shape.address.deleted_rate;

  try {
    const auto summary = tamsk::bench::generate_velmor_directory(directory, shape);
    for (const auto& [name, table] : {std::pair{"address.dbf", summary.address},
                                      std::pair{"group.dbf", summary.group}}) {
      std::printf("%s: %u rows, %u duplicate rows, %u deleted rows, highest number %d\n", name,
                  table.rows, table.duplicate_rows, table.deleted_rows, table.highest_number);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "generate_velmor: %s\n", failure.what());
    return 1;
  }
  return 0;
}
