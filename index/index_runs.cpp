// The sorted runs of the index build and their merge (index_runs.h).
#include "index/index_runs.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "console/run_time_error.h"
#include "index/index_sort.h"
#include "platform/platform.h"

namespace tamsk {

namespace {

std::uint64_t packed_of(const std::uint8_t* entry) {
  return pack_pair(KeyPair{decode_i32(entry + kEntryKeyOffset), decode_u32(entry + kEntryRecordOffset)});
}

// The place of the smallest of keys[0 .. n), chosen without branches on the
// keys (which run wins is as good as random). Every pair is in one run only,
// so there are no ties. REQUIRES: n >= 1.
inline std::size_t smallest_of(const std::uint64_t* keys, std::size_t n) {
  std::size_t best = 0;
  std::uint64_t best_key = keys[0];
  for (std::size_t slot = 1; slot < n; ++slot) {
    const bool smaller = keys[slot] < best_key;
    best = smaller ? slot : best;
    best_key = smaller ? keys[slot] : best_key;
  }
  return best;
}

// The merge of `Runs` heads with every head's key and place held in
// registers: the smallest found and each head moved on with selects on the
// slot, never an access through it. Copies entries into `at` until `max`
// are copied or the buffer of the smallest head runs out, whose slot then
// goes to *used_up; returns how many were copied, the one that emptied a
// buffer included.
template <std::size_t Runs>
std::size_t merge_few(std::uint64_t* keys, const std::uint8_t** next, const std::uint8_t* const* ends,
                      std::uint8_t* at, std::size_t max, std::size_t* used_up) {
  std::uint64_t key[Runs];
  const std::uint8_t* place[Runs];
  for (std::size_t s = 0; s < Runs; ++s) {
    key[s] = keys[s];
    place[s] = next[s];
  }
  std::size_t n = 0;
  *used_up = Runs;
  while (n < max) {
    std::size_t best = 0;
    std::uint64_t best_key = key[0];
    const std::uint8_t* best_place = place[0];
    const std::uint8_t* best_end = ends[0];
    for (std::size_t s = 1; s < Runs; ++s) {
      const bool smaller = key[s] < best_key;
      best = smaller ? s : best;
      best_key = smaller ? key[s] : best_key;
      best_place = smaller ? place[s] : best_place;
      best_end = smaller ? ends[s] : best_end;
    }
    std::memcpy(at, best_place, kEntrySize);
    at += kEntrySize;
    ++n;
    best_place += kEntrySize;
    const bool emptied = best_place == best_end;
    const std::uint64_t next_key = emptied ? best_key : packed_of(best_place);
    for (std::size_t s = 0; s < Runs; ++s) {
      key[s] = s == best ? next_key : key[s];
      place[s] = s == best ? best_place : place[s];
    }
    if (emptied) {
      *used_up = best;
      break;
    }
  }
  for (std::size_t s = 0; s < Runs; ++s) {
    keys[s] = key[s];
    next[s] = place[s];
  }
  return n;
}

// The same for any number of heads, each found through its slot.
std::size_t merge_many(std::size_t runs, std::uint64_t* keys, const std::uint8_t** next,
                       const std::uint8_t* const* ends, std::uint8_t* at, std::size_t max, std::size_t* used_up) {
  std::size_t n = 0;
  *used_up = runs;
  while (n < max) {
    const std::size_t slot = smallest_of(keys, runs);
    std::memcpy(at, next[slot], kEntrySize);
    at += kEntrySize;
    ++n;
    next[slot] += kEntrySize;
    if (next[slot] == ends[slot]) {
      *used_up = slot;
      break;
    }
    keys[slot] = packed_of(next[slot]);
  }
  return n;
}

}  // namespace

RunSet::~RunSet() {
  if (file_ != kNoFile) platform().files->close(file_);
}

Run& RunSet::create() {
  if (file_ == kNoFile) checked_call(platform().files->create_nameless(&file_));
  runs_.push_back(Run{end_, 0});
  return runs_.back();
}

void RunSet::append(Run& run, const std::uint8_t* bytes, std::size_t n) {
  const std::uint64_t at = run.offset + run.bytes();
  for (std::size_t done = 0; done < n; done += kRunWritePiece) {
    if (!write_whole(file_, at + done, bytes + done, std::min(kRunWritePiece, n - done))) return;
  }
  run.entries += n / kEntrySize;
  end_ = std::max(end_, at + n);
}

std::size_t RunSet::read(const Run& run, std::uint64_t position, std::uint8_t* bytes, std::size_t n) {
  if (position >= run.bytes()) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, run.bytes() - position));
  std::size_t got = 0;
  if (!checked_call(platform().files->read_at(file_, run.offset + position, bytes, n, &got))) return 0;
  return got;
}

void RunSet::drop(std::size_t first, std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i) {
    platform().files->release_range(file_, runs_[i].offset, runs_[i].bytes());
  }
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first),
              runs_.begin() + static_cast<std::ptrdiff_t>(first + count));
}

void RunWriter::add_sorted(const std::uint64_t* sorted, std::size_t n) {
  while (n > 0) {
    const std::size_t take = std::min(n, capacity_ - count_);
    encode_leaf_entries(sorted, take, buffer_ + count_ * kEntrySize);
    sorted += take;
    n -= take;
    count_ += take;
    if (count_ == capacity_) write_out();
  }
}

void RunWriter::write_out() {
  if (count_ == 0) return;
  set_.append(run_, buffer_, count_ * kEntrySize);
  count_ = 0;
}

MergeSource::MergeSource(RunSet& set, std::vector<Run> runs, std::uint8_t* buffers, std::size_t buffer_entries,
                         BuildPhase consumer)
    : set_(set), runs_(std::move(runs)), heads_(runs_.size()), consumer_(consumer) {
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    heads_[i].buffer = buffers + i * buffer_entries * kEntrySize;
    heads_[i].capacity = buffer_entries;
    if (refill(i)) {
      active_.push_back(i);
      keys_.push_back(heads_[i].packed);
    }
  }
}

IndexEntry MergeSource::next() {
  const std::size_t slot = smallest_of(keys_.data(), keys_.size());
  const Head& head = heads_[active_[slot]];
  const IndexEntry entry = decode_entry(head.buffer + head.at * kEntrySize);
  advance(slot);
  return entry;
}

// The run files hold the entries as a leaf holds them: they are copied. The
// heads' keys and places are held in locals while a buffer lasts (the copies
// into the page could otherwise change them, as far as the compiler knows).
std::size_t MergeSource::take(std::uint8_t* at, std::size_t max) {
  std::size_t n = 0;
  while (n < max && !active_.empty()) {
    const std::size_t runs = active_.size();
    std::uint64_t keys[kMergeFanIn];
    const std::uint8_t* next[kMergeFanIn];
    const std::uint8_t* ends[kMergeFanIn];
    for (std::size_t slot = 0; slot < runs; ++slot) {
      const Head& head = heads_[active_[slot]];
      keys[slot] = keys_[slot];
      next[slot] = head.buffer + head.at * kEntrySize;
      ends[slot] = head.buffer + head.count * kEntrySize;
    }
    std::size_t used_up = runs;
    std::size_t copied = 0;
    switch (runs) {
      case 1: copied = merge_few<1>(keys, next, ends, at, max - n, &used_up); break;
      case 2: copied = merge_few<2>(keys, next, ends, at, max - n, &used_up); break;
      case 3: copied = merge_few<3>(keys, next, ends, at, max - n, &used_up); break;
      case 4: copied = merge_few<4>(keys, next, ends, at, max - n, &used_up); break;
      default: copied = merge_many(runs, keys, next, ends, at, max - n, &used_up); break;
    }
    n += copied;
    at += copied * kEntrySize;
    // Back into the heads; the run whose buffer ran out is refilled.
    for (std::size_t s = 0; s < runs; ++s) {
      Head& head = heads_[active_[s]];
      head.at = static_cast<std::size_t>(next[s] - head.buffer) / kEntrySize;
      keys_[s] = keys[s];
      head.packed = keys[s];
    }
    if (used_up < runs) {
      // Its head stands on its last entry, already copied.
      Head& head = heads_[active_[used_up]];
      head.at = head.count - 1;
      advance(used_up);
    }
  }
  return n;
}

bool MergeSource::refill(std::size_t i) {
  Head& head = heads_[i];
  mark_build_phase(consumer_);
  const std::size_t got = set_.read(runs_[i], head.position, head.buffer, head.capacity * kEntrySize);
  mark_build_phase(BuildPhase::kRuns);
  head.count = got / kEntrySize;
  head.at = 0;
  head.position += head.count * kEntrySize;
  if (head.count == 0) return false;
  head.packed = packed_of(head.buffer);
  return true;
}

void MergeSource::advance(std::size_t slot) {
  const std::size_t i = active_[slot];
  Head& head = heads_[i];
  if (++head.at < head.count) {
    head.packed = packed_of(head.buffer + head.at * kEntrySize);
  } else if (!refill(i)) {
    active_[slot] = active_.back();
    active_.pop_back();
    keys_[slot] = keys_.back();
    keys_.pop_back();
    return;
  }
  keys_[slot] = head.packed;
}

void merge_runs(RunSet& set, std::size_t first, std::size_t count, std::uint8_t* work, std::size_t work_size) {
  const std::size_t buffer_entries = std::max<std::size_t>(1, work_size / kEntrySize / (count + 1));
  std::vector<Run> inputs(set.runs().begin() + static_cast<std::ptrdiff_t>(first),
                          set.runs().begin() + static_cast<std::ptrdiff_t>(first + count));
  set.create();
  MergeSource source(set, std::move(inputs), work, buffer_entries, BuildPhase::kRuns);
  RunWriter writer(set, set.runs().back(), work + count * buffer_entries * kEntrySize, buffer_entries);
  while (source.has_more()) writer.add(source.next());
  writer.write_out();
  set.drop(first, count);
}

}  // namespace tamsk
