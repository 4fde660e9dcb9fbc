// A recording stand-in for an attached key index: logs every call the table
// layer makes, with the number of file writes seen at that moment, and steps
// through a fixed order of record numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "table/attached_index.h"
#include "tests/support/faulty_files.h"

namespace tamsk::testing {

class RecordingIndex : public AttachedIndex {
 public:
  // `order`: the record numbers in key order; `log` is shared between indexes.
  RecordingIndex(std::string name, std::vector<std::uint32_t> order, std::vector<std::string>& log,
                 const FaultyFiles* files = nullptr)
      : name_(std::move(name)), order_(std::move(order)), log_(log), files_(files) {}

  std::uint32_t index_first() override {
    note("first");
    at_ = 0;
    return order_.at(0);
  }
  std::uint32_t index_last() override {
    note("last");
    at_ = order_.size() - 1;
    return order_.back();
  }
  IndexStep index_skip(std::int32_t n) override {
    note("skip " + std::to_string(n));
    const long target = static_cast<long>(at_) + n;
    if (target >= static_cast<long>(order_.size())) return IndexStep{0, true};
    at_ = target < 0 ? 0 : static_cast<std::size_t>(target);
    return IndexStep{order_[at_], false};
  }
  void forget_position() override { note("forget"); }
  void save_key() override { note("save"); }
  void update_key(bool keeps_position) override {
    note(std::string("update ") + (keeps_position ? "keep" : "drop") + " after " +
         std::to_string(files_ != nullptr ? files_->calls(FileCall::kWrite) : 0) + " writes");
  }
  // Never serves a key: every read goes to the record.
  bool entry_key(const FieldDef&, std::uint32_t, std::int32_t*) override { return false; }
  // Never walks on its own: the table steps row by row.
  std::optional<DistinctSkip> skip_past_distinct_keys(const FieldDef&, DistinctWalk) override {
    return std::nullopt;
  }
  void check_write_limit(std::uint32_t keys_put_last) override {
    note("check write limit " + std::to_string(keys_put_last));
  }
  void close() override {
    note("close");
    closed = true;
  }

  bool closed = false;

 private:
  void note(const std::string& call) { log_.push_back(name_ + " " + call); }

  std::string name_;
  std::vector<std::uint32_t> order_;
  std::vector<std::string>& log_;
  const FaultyFiles* files_;
  std::size_t at_ = 0;
};

}  // namespace tamsk::testing
