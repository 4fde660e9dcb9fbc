/*
 * Sends console text to one descriptor, at first standard output, and ends the process. Both write
 * paths meet in write, which tells the watcher of the text after sending it. keep_off can turn fd_
 * to standard error or to nowhere, and then drops the cached table form, which described the old
 * descriptor.
 */
#include "platform/linux/linux_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_path.h"
#include "platform/linux/terminal_encoding.h"
#include "platform/linux/write_all.h"

namespace tamsk {

namespace {

// True when `fd` is a regular file, whose identity *info receives.
bool regular_file_on(int fd, struct stat* info) { return ::fstat(fd, info) == 0 && S_ISREG(info->st_mode); }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void LinuxConsoleOutput::write(const char* bytes, std::size_t n) {
  if (fd_ < 0) return;
  write_all(fd_, bytes, n);
  if (watcher_ != nullptr) watcher_->console_written(bytes, n);
}

TableTextForm LinuxConsoleOutput::table_text_form() {
  if (!form_) {
    if (fd_ < 0 || !::isatty(fd_)) {
      form_ = TableTextForm::kAsStored;
    } else {
      form_ = locale_encoding() == TerminalEncoding::kUtf8 ? TableTextForm::kCodePage437 : TableTextForm::kVisible;
    }
  }
  return *form_;
}

void LinuxConsoleOutput::write_parts(std::span<const TextPart> parts) {
  // The parts are joined first, so the watcher is told of one write; an empty result makes none.
  std::string text;
  for (const TextPart& part : parts) {
    if (part.from_table) {
      append_table_text(text, part.bytes, table_text_form());
    } else {
      text.append(part.bytes);
    }
  }
  if (!text.empty()) write(text.data(), text.size());
}

void LinuxConsoleOutput::keep_off(const std::vector<std::string>& dos_paths) {
  struct stat output;
  if (!regular_file_on(STDOUT_FILENO, &output)) return;
  struct stat error;
  const bool error_is_file = regular_file_on(STDERR_FILENO, &error);
  bool output_kept_off = false;
  bool error_kept_off = false;
  for (const std::string& path : dos_paths) {
    std::string linux_path;
    struct stat named;
    if (resolve_dos_path(path, &linux_path) != 0 || ::stat(linux_path.c_str(), &named) != 0) continue;
    output_kept_off = output_kept_off || same_file(named, output);
    error_kept_off = error_kept_off || (error_is_file && same_file(named, error));
  }
  if (!output_kept_off) return;
  // With output on one listed file and error on a listed file too, fd_ becomes -1 and later text
  // is dropped.
  fd_ = error_kept_off ? -1 : STDERR_FILENO;
  form_.reset();
  if (watcher_ != nullptr) watcher_->console_moved(fd_);
}

// _exit runs no atexit handlers and flushes no stdio buffers. The mask keeps the low byte: 256
// becomes 0, -1 becomes 255.
void LinuxProcessExit::exit(int code) { ::_exit(code & 0xFF); }

}  // namespace tamsk
