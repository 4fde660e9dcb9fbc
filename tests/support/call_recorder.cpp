/*
 * Notes a file call, passes it to the inner Files object, then fills in the entry with what came
 * back. The index that note() returns ties the two halves together, and kNotRecorded makes the
 * second half do nothing. Successful opens and creates enter the handle in paths_, which is how
 * later calls that carry only a handle get a path, until close removes it. Results and codes go
 * back to the caller unchanged, so the program under test behaves as it would without the
 * recorder.
 */
#include "tests/support/call_recorder.h"

#include <utility>

namespace tamsk::testing {
namespace {

// The multiplication wraps modulo 2^64, which unsigned arithmetic defines. With n at 0 the loop
// does not run and the starting value is returned, so an empty write still has a fixed digest.
std::uint64_t fnv1a(const void* buffer, std::size_t n) {
  std::uint64_t digest = 0xcbf29ce484222325u;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < n; ++i) digest = (digest ^ bytes[i]) * 0x100000001b3u;
  return digest;
}

}  // namespace

// The filter compares whole paths as the program spelled them, so another spelling of the same
// file is not recorded.
std::size_t CallRecorder::note(FileCall kind, const std::string& path, std::uint64_t offset, std::size_t bytes) {
  if (!recording_ || (!only_path_.empty() && path != only_path_)) return kNotRecorded;
  RecordedCall call;
  call.kind = kind;
  call.path = path;
  call.offset = offset;
  call.bytes = bytes;
  calls_.push_back(std::move(call));
  return calls_.size() - 1;
}

// A handle missing from paths_ is noted under an empty path. Such a call is recorded while no
// filter is set, and dropped when one is, since an empty path cannot equal a filter that is not
// empty.
std::size_t CallRecorder::note(FileCall kind, FileHandle file, std::uint64_t offset, std::size_t bytes) {
  if (!recording_) return kNotRecorded;
  static const std::string unknown;
  const auto found = paths_.find(file);
  return note(kind, found == paths_.end() ? unknown : found->second, offset, bytes);
}

// The handle is read only when code is 0, because a failed open need not have set it. The path is
// stored even if the call itself was not recorded, so recording can be switched on while files are
// open.
int CallRecorder::opened(std::size_t at, int code, const std::string& path, const FileHandle* file) {
  if (code == 0) paths_[*file] = path;
  return outcome(at, code);
}

int CallRecorder::open_exclusive(const std::string& path, FileHandle* file) {
  const std::size_t at = note(FileCall::kOpen, path);
  return opened(at, inner().open_exclusive(path, file), path, file);
}

int CallRecorder::open_for_reading(const std::string& path, FileHandle* file) {
  const std::size_t at = note(FileCall::kOpen, path);
  return opened(at, inner().open_for_reading(path, file), path, file);
}

int CallRecorder::create(const std::string& path, FileHandle* file) {
  const std::size_t at = note(FileCall::kCreate, path);
  return opened(at, inner().create(path, file), path, file);
}

int CallRecorder::open_created(const std::string& path, FileHandle* file) {
  const std::size_t at = note(FileCall::kOpen, path);
  return opened(at, inner().open_created(path, file), path, file);
}

int CallRecorder::create_nameless(FileHandle* file) {
  const std::size_t at = note(FileCall::kCreateNameless, kNamelessPath);
  return opened(at, inner().create_nameless(file), kNamelessPath, file);
}

// There is no handle to follow here, so the code goes straight to outcome() and paths_ stays as it
// is.
int CallRecorder::make_private_directory(std::string* directory) {
  const std::size_t at = note(FileCall::kCreate, kPrivateDirectoryPath);
  return outcome(at, inner().make_private_directory(directory));
}

int CallRecorder::read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n, std::size_t* got) {
  const std::size_t at = note(FileCall::kRead, file, offset, n);
  const int code = outcome(at, inner().read_at(file, offset, buffer, n, got));
  if (at != kNotRecorded) calls_[at].done = *got;
  return code;
}

int CallRecorder::write_at(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t n,
                           std::size_t* written) {
  const std::size_t at = note(FileCall::kWrite, file, offset, n);
  // The digest covers all n bytes asked for, while done and written cover what the inner call
  // accepted. If 12 bytes are asked for and 5 are written, the digest is over 12, done is 5 and
  // written holds 5.
  if (at != kNotRecorded) calls_[at].digest = fnv1a(buffer, n);
  const int code = outcome(at, inner().write_at(file, offset, buffer, n, written));
  if (at != kNotRecorded) {
    calls_[at].done = *written;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (keep_written_) calls_[at].written.assign(bytes, bytes + *written);
  }
  return code;
}

int CallRecorder::begin_whole_write(FileHandle file) {
  const std::size_t at = note(FileCall::kCheck, file);
  return outcome(at, inner().begin_whole_write(file));
}

int CallRecorder::check_write_limit(FileHandle file, std::uint64_t end) {
  const std::size_t at = note(FileCall::kCheck, file, end);
  return outcome(at, inner().check_write_limit(file, end));
}

int CallRecorder::file_size(FileHandle file, std::uint64_t* size) {
  const std::size_t at = note(FileCall::kSize, file);
  return outcome(at, inner().file_size(file, size));
}

int CallRecorder::check_unchanged(FileHandle file, const std::string& path) {
  const std::size_t at = note(FileCall::kCheck, path);
  return outcome(at, inner().check_unchanged(file, path));
}

int CallRecorder::sync(FileHandle file) {
  const std::size_t at = note(FileCall::kSync, file);
  return outcome(at, inner().sync(file));
}

int CallRecorder::sync_directory(const std::string& path) {
  const std::size_t at = note(FileCall::kSyncDirectory, path);
  return outcome(at, inner().sync_directory(path));
}

int CallRecorder::close(FileHandle file) {
  const std::size_t at = note(FileCall::kClose, file);
  // This must come after note(), which still needs the path of the handle. The path is forgotten
  // even if the inner close then fails.
  paths_.erase(file);
  return outcome(at, inner().close(file));
}

int CallRecorder::erase(const std::string& path) {
  const std::size_t at = note(FileCall::kErase, path);
  return outcome(at, inner().erase(path));
}

bool CallRecorder::regular_file_exists(const std::string& path) {
  const std::size_t at = note(FileCall::kExists, path);
  const bool exists = inner().regular_file_exists(path);
  outcome(at, exists ? dos::kOk : dos::kFileNotFound);
  return exists;
}

}  // namespace tamsk::testing
