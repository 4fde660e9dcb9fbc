#include "tests/support/call_recorder.h"

namespace tamsk::testing {

int CallRecorder::open_exclusive(const std::string& path, FileHandle* file) {
  note(FileCall::kOpen, path);
  const int code = inner_.open_exclusive(path, file);
  if (code == 0) paths_[*file] = path;
  return code;
}

int CallRecorder::open_for_reading(const std::string& path, FileHandle* file) {
  note(FileCall::kOpen, path);
  const int code = inner_.open_for_reading(path, file);
  if (code == 0) paths_[*file] = path;
  return code;
}

int CallRecorder::create(const std::string& path, FileHandle* file) {
  note(FileCall::kCreate, path);
  const int code = inner_.create(path, file);
  if (code == 0) paths_[*file] = path;
  return code;
}

int CallRecorder::open_created(const std::string& path, FileHandle* file) {
  note(FileCall::kOpen, path);
  const int code = inner_.open_created(path, file);
  if (code == 0) paths_[*file] = path;
  return code;
}

int CallRecorder::create_nameless(FileHandle* file) {
  note(FileCall::kCreateNameless, kNamelessPath);
  const int code = inner_.create_nameless(file);
  if (code == 0) paths_[*file] = kNamelessPath;
  return code;
}

int CallRecorder::read_at(FileHandle file, std::uint64_t offset, void* buffer, std::size_t n,
                          std::size_t* got) {
  note(FileCall::kRead, path_of(file), offset, n);
  return inner_.read_at(file, offset, buffer, n, got);
}

int CallRecorder::write_at(FileHandle file, std::uint64_t offset, const void* buffer,
                           std::size_t n, std::size_t* written) {
  note(FileCall::kWrite, path_of(file), offset, n);
  std::uint64_t digest = 0xcbf29ce484222325u;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < n; ++i) digest = (digest ^ bytes[i]) * 0x100000001b3u;
  calls_.back().digest = digest;
  return inner_.write_at(file, offset, buffer, n, written);
}

int CallRecorder::file_size(FileHandle file, std::uint64_t* size) {
  note(FileCall::kSize, path_of(file));
  return inner_.file_size(file, size);
}

int CallRecorder::begin_whole_write(FileHandle file) {
  note(FileCall::kCheck, path_of(file));
  return inner_.begin_whole_write(file);
}

int CallRecorder::check_write_limit(FileHandle file, std::uint64_t end) {
  note(FileCall::kCheck, path_of(file), end);
  return inner_.check_write_limit(file, end);
}

int CallRecorder::check_unchanged(FileHandle file, const std::string& path) {
  note(FileCall::kCheck, path);
  return inner_.check_unchanged(file, path);
}

int CallRecorder::sync(FileHandle file) {
  note(FileCall::kSync, path_of(file));
  return inner_.sync(file);
}

int CallRecorder::sync_directory(const std::string& path) {
  note(FileCall::kSyncDirectory, path);
  return inner_.sync_directory(path);
}

int CallRecorder::close(FileHandle file) {
  note(FileCall::kClose, path_of(file));
  paths_.erase(file);
  return inner_.close(file);
}

int CallRecorder::erase(const std::string& path) {
  note(FileCall::kErase, path);
  return inner_.erase(path);
}

bool CallRecorder::regular_file_exists(const std::string& path) {
  note(FileCall::kExists, path);
  return inner_.regular_file_exists(path);
}

}  // namespace tamsk::testing
