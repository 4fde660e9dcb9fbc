/*
 * Every operation here but today() first goes through count(), which numbers and logs the call,
 * runs the hook and decides whether a fault is due; on a nonzero code the wrapped Files is not
 * called, except by close(). The arming methods add the current counts to `n`, so numbering starts
 * at the moment of arming. A stored number of 0 means that slot is off. Each sort of fault has one
 * slot, so arming it again replaces the earlier fault.
 */
#include "tests/support/faulty_files.h"

namespace tamsk::testing {

void FaultyFiles::fail_call(FileCall kind, std::uint64_t n, int code) {
  fail_kind_ = kind;
  // With three reads already counted, n = 1 stores 4, so the next read fails.
  fail_kind_n_ = counts_[static_cast<int>(kind)] + n;
  fail_kind_code_ = code;
}

void FaultyFiles::fail_any_call(std::uint64_t n, int code) {
  fail_any_n_ = total_ + n;
  fail_any_code_ = code;
}

void FaultyFiles::fail_from_call(std::uint64_t n, int code) {
  fail_from_n_ = total_ + n;
  fail_from_code_ = code;
}

void FaultyFiles::fail_from_call(FileCall kind, std::uint64_t n, int code) {
  fail_kind_from_kind_ = kind;
  fail_kind_from_n_ = counts_[static_cast<int>(kind)] + n;
  fail_kind_from_code_ = code;
}

void FaultyFiles::short_write(std::uint64_t n, std::size_t bytes) {
  short_write_n_ = counts_[static_cast<int>(FileCall::kWrite)] + n;
  short_write_bytes_ = bytes;
}

void FaultyFiles::clear_faults() {
  // Zero numbers are enough to disarm. The counts, the log and delivered_ stay, so later faults
  // still count on from the calls already made.
  fail_kind_n_ = 0;
  fail_any_n_ = 0;
  fail_from_n_ = 0;
  fail_kind_from_n_ = 0;
  short_write_n_ = 0;
}

int FaultyFiles::count(FileCall kind) {
  std::uint64_t& of_kind = counts_[static_cast<int>(kind)];
  ++of_kind;
  ++total_;
  log_.push_back(kind);
  // The call is already counted here, so a fault that the hook arms with n = 1 meets the next
  // call, not this one.
  if (before_call_) before_call_(kind);
  // When several faults fall on one call, the first test that matches gives the code. A one-shot
  // fault hidden this way is lost, since its number is matched only by equality.
  if (fail_any_n_ != 0 && total_ == fail_any_n_) {
    delivered_ = true;
    return fail_any_code_;
  }
  if (fail_from_n_ != 0 && total_ >= fail_from_n_) {
    delivered_ = true;
    return fail_from_code_;
  }
  if (fail_kind_from_n_ != 0 && kind == fail_kind_from_kind_ && of_kind >= fail_kind_from_n_) {
    delivered_ = true;
    return fail_kind_from_code_;
  }
  if (fail_kind_n_ != 0 && kind == fail_kind_ && of_kind == fail_kind_n_) {
    delivered_ = true;
    return fail_kind_code_;
  }
  return 0;
}

int FaultyFiles::open_exclusive(const std::string& path, FileHandle* file) {
  if (int code = count(FileCall::kOpen)) return code;
  return inner().open_exclusive(path, file);
}

int FaultyFiles::open_for_reading(const std::string& path, FileHandle* file) {
  if (int code = count(FileCall::kOpen)) return code;
  return inner().open_for_reading(path, file);
}

int FaultyFiles::create(const std::string& path, FileHandle* file) {
  if (int code = count(FileCall::kCreate)) return code;
  return inner().create(path, file);
}

int FaultyFiles::open_created(const std::string& path, FileHandle* file) {
  if (int code = count(FileCall::kOpen)) return code;
  return inner().open_created(path, file);
}

int FaultyFiles::create_nameless(FileHandle* file) {
  if (int code = count(FileCall::kCreateNameless)) return code;
  return inner().create_nameless(file);
}

int FaultyFiles::make_private_directory(std::string* directory) {
  // Shares its count with create(), so the second kCreate call may be either of them.
  if (int code = count(FileCall::kCreate)) return code;
  return inner().make_private_directory(directory);
}

int FaultyFiles::read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
                         std::size_t* got) {
  if (int code = count(FileCall::kRead)) {
    *got = 0;
    return code;
  }
  return inner().read_at(file, offset, buffer, n, got);
}

int FaultyFiles::write_at(FileHandle file, std::uint64_t offset, const void* buffer,
                          std::size_t n, std::size_t* written) {
  if (int code = count(FileCall::kWrite)) {
    *written = 0;
    return code;
  }
  // count() has already included this write, so the number is compared as it stands. A write that
  // count() fails never gets here, and a short write due on it is lost.
  if (short_write_n_ != 0 && counts_[static_cast<int>(FileCall::kWrite)] == short_write_n_) {
    delivered_ = true;
    // Of 100 bytes with a limit of 40, 40 are written. A limit of 100 or more lets the whole write
    // through, though the fault still counts as delivered.
    const std::size_t part = short_write_bytes_ < n ? short_write_bytes_ : n;
    if (part == 0) {
      *written = 0;
      return 0;
    }
    return inner().write_at(file, offset, buffer, part, written);
  }
  return inner().write_at(file, offset, buffer, n, written);
}

int FaultyFiles::file_size(FileHandle file, std::uint64_t* size) {
  if (int code = count(FileCall::kSize)) return code;
  return inner().file_size(file, size);
}

int FaultyFiles::begin_whole_write(FileHandle file) {
  // Shares the kCheck count with check_write_limit() and check_unchanged(), so a fault on that
  // kind falls on whichever comes at its number.
  if (int code = count(FileCall::kCheck)) return code;
  return inner().begin_whole_write(file);
}

int FaultyFiles::check_write_limit(FileHandle file, std::uint64_t end) {
  if (int code = count(FileCall::kCheck)) return code;
  return inner().check_write_limit(file, end);
}

int FaultyFiles::check_unchanged(FileHandle file, const std::string& path) {
  if (int code = count(FileCall::kCheck)) return code;
  return inner().check_unchanged(file, path);
}

int FaultyFiles::sync(FileHandle file) {
  if (int code = count(FileCall::kSync)) return code;
  return inner().sync(file);
}

int FaultyFiles::sync_directory(const std::string& path) {
  if (int code = count(FileCall::kSyncDirectory)) return code;
  return inner().sync_directory(path);
}

int FaultyFiles::close(FileHandle file) {
  int code = count(FileCall::kClose);
  int closed = inner().close(file);  // the handle is gone either way
  // The injected code hides the real result of the close.
  return code != 0 ? code : closed;
}

int FaultyFiles::erase(const std::string& path) {
  if (int code = count(FileCall::kErase)) return code;
  return inner().erase(path);
}

bool FaultyFiles::regular_file_exists(const std::string& path) {
  // A bool has no room for a code, so an injected fault looks like an absent file.
  if (count(FileCall::kExists) != 0) return false;
  return inner().regular_file_exists(path);
}

// Not counted, so it can neither fail nor shift the numbers of other calls.
Date FaultyFiles::today() { return today_set_ ? today_ : inner().today(); }

}  // namespace tamsk::testing
