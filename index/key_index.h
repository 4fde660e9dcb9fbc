// The temporary key index as the main sequence sees it: naming the file and
// opening it as the table's ordering index (the build that writes the file
// is index_build.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "index/index_tree.h"
#include "table/attached_index.h"
#include "table/declarations.h"

namespace tamsk {

// Copies the name into the declaration's file name (at most 87 characters).
void set_index_file(IndexDef& def, std::string_view name);

// Opens the file named in `def`, or that name with ".fdx" added when it is
// not found, for exclusive use as a file the program made
// (Files::open_created), checks its header, attaches it to `table` and makes
// it the ordering index; the table switches to single-record mode.
// REQUIRES: `table` is open (else 261). Failures:
//   280  seven indexes are attached already
//   2    neither name is found
//   4    too many open files
//   281  the file cannot be opened otherwise; so too a link, a file with
//        another name, a special file, or another file than the one
//        build_index made there
//   282  the file is shorter than its header or lacks the signature
//   273  the pool has no room for the table's one-record buffer
// and the DOS code of a failed read of its header or look at its size.
void open_index(TableDef& table, IndexDef& def);

// An open index file attached to a table: the table walks in its order and
// passes every change of a record's key to it. Created by open_index, it
// lives until its table closes it (close() destroys it).
//
// Position states (the tree's own map of what it remembers is in
// index_tree.h, the walk's shortcuts, with the pair this index last stepped
// from, in walk_memory.h):
//   1. no position: entered by open_index, forget_position, reaching the end
//      in index_skip, a split during an insertion, the update of an index
//      that does not order the table, and a failure inside the tree.
//   2. on an entry: entered by index_first, index_last, index_skip short of
//      the end, finding the position again (find_position), and update_key of
//      the ordering index.
class KeyIndex final : public AttachedIndex {
 public:
  // REQUIRES: `file` is the open index file whose header is `header`.
  KeyIndex(TableDef& table, IndexDef& def, FileHandle file, const IndexHeader& header);
  ~KeyIndex() override;
  KeyIndex(const KeyIndex&) = delete;
  KeyIndex& operator=(const KeyIndex&) = delete;

  std::uint32_t index_first() override;
  std::uint32_t index_last() override;
  IndexStep index_skip(std::int32_t n) override;
  void forget_position() override { tree_.drop_position(); }
  void save_key() override;
  void update_key(bool keeps_position) override;
  bool entry_key(const FieldDef& field, std::uint32_t record, std::int32_t* key) override;
  std::optional<DistinctSkip> skip_past_distinct_keys(const FieldDef& field, DistinctWalk walk) override;
  void check_write_limit(std::uint32_t keys_put_last) override;
  void close() override;

  IndexTree& tree() { return tree_; }

 private:
  // index_skip for every case but one step from an entry the index stands
  // on: first finding the current record's entry.
  IndexStep skip_from_record(std::int32_t n);
  // Locates the current record's own entry; true when it is there, else the
  // position is the place where it would stand.
  bool find_position();
  // The current record's key, also put into the declaration's key buffer.
  std::int32_t read_key();

  TableDef& table_;
  IndexDef& def_;
  IndexTree tree_;
  std::int32_t saved_key_ = 0;
  bool saved_key_valid_ = false;
};

// This layer's part of reset_process (app/process_reset.h): destroys every
// open KeyIndex without writing anything, closing its file and giving its
// cache back; no declaration refers to one.
void reset_index_layer();

}  // namespace tamsk
