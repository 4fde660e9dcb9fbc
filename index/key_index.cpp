#include "index/key_index.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "console/run_time_error.h"
#include "console/stack_guard.h"
#include "platform/platform.h"
#include "table/table.h"

namespace tamsk {

namespace {

// The frame that the key-reading routine declares to the stack guard: the
// key, the record number and the field's characters (8 for `number`), with
// the declaration reference, rounded up.
constexpr int kKeyReadFrame = 32;

// Every KeyIndex alive, so that a test can drop them all.
std::vector<KeyIndex*>& live_indexes() {
  static std::vector<KeyIndex*> live;
  return live;
}

}  // namespace

void set_index_file(IndexDef& def, std::string_view name) {
  def.file_name.assign(name.substr(0, IndexDef::kFileNameLength));
}

void open_index(TableDef& table, IndexDef& def) {
  if (attached_index_count(table) >= kMaxAttachedIndexes) {
    run_time_error(err::kTooManyIndexes);
    return;
  }
  Files& files = *platform().files;
  FileHandle file = kNoFile;
  // The file the build made, opened by name again: never through a link,
  // and only while the name still leads to the file the build made.
  int code = files.open_created(def.file_name, &file);
  if (code == dos::kFileNotFound) code = files.open_created(def.file_name + ".fdx", &file);
  if (code == dos::kFileNotFound) {
    run_time_error(dos::kFileNotFound);
    return;
  }
  if (code != dos::kOk) {
    run_time_error(code == dos::kTooManyOpenFiles ? code : err::kIndexOpenFailed);
    return;
  }

  // Closed again unless the index takes it over.
  ScopedFile file_guard(file);
  std::uint8_t bytes[kHeaderSize] = {};
  std::size_t got = 0;
  if (!checked_call(files.read_at(file, 0, bytes, kHeaderSize, &got))) return;
  const IndexHeader header = decode_header(bytes);
  if (got < kHeaderSize || !header.signature_ok()) {
    run_time_error(err::kBadIndexFile);
    return;
  }

  auto index = std::make_unique<KeyIndex>(table, def, file_guard.release(), header);
  def.index = index.get();
  // The table flushes its record and switches to single-record mode. Once
  // attached, the table owns the index (index_close_all closes it), also
  // when that switch fails and the run ends.
  KeyIndex* attached = index.release();
  if (attach_index(table, attached) == 0) {
    def.index = nullptr;
    delete attached;
  }
}

KeyIndex::KeyIndex(TableDef& table, IndexDef& def, FileHandle file, const IndexHeader& header)
    : table_(table), def_(def) {
  tree_.open(file, header);
  live_indexes().push_back(this);
}

KeyIndex::~KeyIndex() {
  std::vector<KeyIndex*>& live = live_indexes();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (def_.index == this) def_.index = nullptr;
}

void KeyIndex::check_write_limit(std::uint32_t keys_put_last) {
  PageCache& cache = tree_.cache();
  const std::uint64_t reach = cache.logical_end() + tree_.most_pages_added_at_end(keys_put_last) * kPageSize;
  checked_call(platform().files->check_write_limit(cache.file(), reach));
}

void KeyIndex::close() {
  std::unique_ptr<KeyIndex> self(this);
  def_.index = nullptr;
  tree_.close();
}

std::int32_t KeyIndex::read_key() {
  StackFrame frame(kKeyReadFrame);
  const std::int32_t key = read_key_value(*def_.key_field);
  encode_i32(def_.key_buffer, key);
  return key;
}

bool KeyIndex::find_position() {
  const std::uint32_t record = record_number(table_);
  // Back to the entry just stood on (or the one before it) when it is this
  // record's: no descent, and the key is the entry's, without reading the
  // record.
  if (const std::optional<KeyPair> pair = tree_.resume_position_of_record(record)) {
    encode_i32(def_.key_buffer, pair->key);
    return true;
  }
  // The entry last stepped away from carries the record's key while the
  // record has not changed since: no need to read the record for it.
  if (const std::optional<KeyPair> left = tree_.memory().stepped_from(record)) {
    encode_i32(def_.key_buffer, left->key);
    return tree_.locate_entry(*left);
  }
  return tree_.locate_entry(KeyPair{read_key(), record});
}

bool KeyIndex::entry_key(const FieldDef& field, std::uint32_t record, std::int32_t* key) {
  if (&field != def_.key_field || field.kind != ValueKind::kInt32 || !tree_.has_position()) {
    return false;
  }
  if (const IndexEntry* known = tree_.known_current_entry()) {
    if (known->record() != record || known->pair.record != record) return false;
    *key = known->pair.key;
    return true;
  }
  const IndexEntry entry = tree_.current_entry();
  if (!tree_.has_position() || entry.record() != record || entry.pair.record != record) return false;
  *key = entry.pair.key;
  return true;
}

std::uint32_t KeyIndex::index_first() { return tree_.first(); }

std::uint32_t KeyIndex::index_last() {
  tree_.last();
  return tree_.step(-1).record;
}

namespace {

IndexStep index_step_of(const TreeStep& step) {
  if (step.at_end) return IndexStep{0, true};
  return IndexStep{step.record, false};
}

}  // namespace

IndexStep KeyIndex::index_skip(std::int32_t n) {
  if (n == 1 && tree_.has_position()) {
    if (const IndexEntry* known = tree_.known_current_entry()) tree_.memory().remember_stepped_from(known->pair);
    return index_step_of(tree_.step(1));
  }
  return skip_from_record(n);
}

IndexStep KeyIndex::skip_from_record(std::int32_t n) {
  if (n == 1 && !tree_.has_position()) {
    if (const std::optional<RecordStep> on = tree_.step_on_from_record(record_number(table_))) {
      encode_i32(def_.key_buffer, on->pair.key);
      tree_.memory().remember_stepped_from(on->pair);
      return index_step_of(on->step);
    }
  }
  if (!tree_.has_position()) find_position();
  if (!tree_.has_position()) {
    run_time_error(err::kNoIndexPosition);
    return IndexStep{0, true};
  }
  if (const IndexEntry* known = tree_.known_current_entry()) tree_.memory().remember_stepped_from(known->pair);
  return index_step_of(tree_.step(n));
}

std::optional<DistinctSkip> KeyIndex::skip_past_distinct_keys(const FieldDef& field, DistinctWalk walk) {
  if (&field != def_.key_field || field.kind != ValueKind::kInt32 || !tree_.has_position()) return std::nullopt;
  const IndexEntry* known = tree_.known_current_entry();
  if (known == nullptr || known->record() != known->pair.record) return std::nullopt;
  // An entry whose record the table cannot stand on (outside 1 .. record
  // count) ends the walk: the table takes it for the end position.
  const std::uint32_t last_record = record_count(table_);
  KeyPair previous = known->pair;
  IndexStep step;
  for (;;) {
    // The steps inside the leaf in front that the loop below would make
    // onto entries of other keys, at once: they read no page, and their
    // back-and-forth ends where it began.
    if (const std::optional<KeyPair> before = tree_.step_over_distinct_keys_in_front(last_record)) {
      if (walk == DistinctWalk::kBackAndForth) encode_i32(def_.key_buffer, before->key);
      previous = tree_.known_current_entry()->pair;
    }
    tree_.memory().remember_stepped_from(previous);
    const std::uint32_t leaf = tree_.position().leaf;
    step = index_step_of(tree_.step(1));
    const IndexEntry* now = step.at_end ? nullptr : tree_.known_current_entry();
    if (!step.at_end && (now == nullptr || now->record() != now->pair.record || now->pair.record < 1 ||
                         now->pair.record > last_record || now->pair.key == previous.key)) {
      break;
    }
    // Back to the entry stepped from and forth again: inside one leaf that
    // reads no page the cache does not have in front and ends where it
    // began; from another leaf it finds that entry from the root (its key
    // known from its entry) and steps over into this leaf again.
    if (walk == DistinctWalk::kBackAndForth) {
      encode_i32(def_.key_buffer, previous.key);
      if (tree_.last_leaf() != leaf) {
        tree_.locate_entry(previous);
        step = index_step_of(tree_.step(1));
      }
    }
    if (step.at_end) break;
    now = tree_.known_current_entry();
    if (now == nullptr) break;
    previous = now->pair;
  }
  return DistinctSkip{KeyedRow{previous.record, previous.key}, step};
}

void KeyIndex::save_key() {
  if (!tree_.has_position() && !find_position()) tree_.drop_position();
  saved_key_ = read_key();
  saved_key_valid_ = true;
}

void KeyIndex::update_key(bool keeps_position) {
  tree_.memory().forget_stepped_from(record_number(table_));
  const std::int32_t key = read_key();
  if (saved_key_valid_ && key == saved_key_) return;
  if (tree_.has_position()) tree_.remove_entry();
  // A pair already present is not entered twice.
  if (!tree_.locate_entry(KeyPair{key, record_number(table_)})) {
    tree_.insert_entry(KeyPair{key, record_number(table_)});
  }
  if (!keeps_position) tree_.drop_position();
}

void reset_index_layer() {
  std::vector<KeyIndex*> live = live_indexes();
  for (KeyIndex* index : live) delete index;
  live_indexes().clear();
}

}  // namespace tamsk
