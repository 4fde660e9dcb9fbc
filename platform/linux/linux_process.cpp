/*
 * Carries console text to one current descriptor and passes the same text on to an optional
 * watcher. keep_off compares the open descriptors with the named files and may move the text to
 * standard error or to nowhere. Such a move drops the remembered table form, so the next
 * write_parts works it out again for the new descriptor. Text written before keep_off has already
 * gone to the earlier descriptor.
 */
#include "platform/linux/linux_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/linux_lookup.h"
#include "platform/linux/terminal_encoding.h"
#include "platform/linux/write_all.h"

namespace tamsk {

namespace {

// True when `fd` is a regular file, whose identity *info receives.
bool regular_file_on(int fd, struct stat* info) { return ::fstat(fd, info) == 0 && S_ISREG(info->st_mode); }

// Inode numbers are unique only within one device, so both must match; a hard link to the output
// therefore counts as the same file.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The form of a table's bytes on a terminal, by the locale.
TableTextForm terminal_form() {
  return locale_encoding() == TerminalEncoding::kUtf8 ? TableTextForm::kCodePage437 : TableTextForm::kVisible;
}

}  // namespace

void LinuxConsoleOutput::write(const char* bytes, std::size_t n) {
  if (fd_ >= 0) write_all(fd_, bytes, n);
  if (watcher_ != nullptr) watcher_->console_written(bytes, n);
}

TableTextForm LinuxConsoleOutput::table_text_form() {
  if (!form_) form_ = fd_ < 0 || !::isatty(fd_) ? TableTextForm::kAsStored : terminal_form();
  return *form_;
}

void LinuxConsoleOutput::write_parts(std::span<const TextPart> parts) {
  const TableTextForm form = table_text_form();
  std::string text;
  // The same text as a terminal shows it, for the watcher, where it
  // differs from what is written.
  std::string shown;
  // In the other forms the bytes written are already what a terminal shows, so one string serves
  // both.
  const bool shown_differs = watcher_ != nullptr && form == TableTextForm::kAsStored &&
                             std::any_of(parts.begin(), parts.end(), [](const TextPart& part) {
                               return part.from_table && !part.bytes.empty();
                             });
  for (const TextPart& part : parts) {
    if (part.from_table) {
      append_table_text(text, part.bytes, form);
      if (shown_differs) append_table_text(shown, part.bytes, terminal_form());
    } else {
      text.append(part.bytes);
      if (shown_differs) shown.append(part.bytes);
    }
  }
  if (text.empty()) return;
  if (fd_ >= 0) write_all(fd_, text.data(), text.size());
  if (watcher_ == nullptr) return;
  const std::string& seen = shown_differs ? shown : text;
  watcher_->console_written(seen.data(), seen.size());
}

void LinuxConsoleOutput::write_error_line(std::string_view line) {
  if (!error_kept_off_) write_all(STDERR_FILENO, line.data(), line.size());
}

void LinuxConsoleOutput::keep_off(const std::vector<std::string>& dos_paths) {
  struct stat output;
  struct stat error;
  const bool output_is_file = regular_file_on(STDOUT_FILENO, &output);
  const bool error_is_file = regular_file_on(STDERR_FILENO, &error);
  // Without a regular file nothing can match, and the directories need not be read.
  if (!output_is_file && !error_is_file) return;
  bool output_kept_off = false;
  bool error_kept_off = false;
  for (const struct stat& named : look_at_all(dos_paths)) {
    // The flag is tested first because `output` is filled only when fstat succeeded.
    output_kept_off = output_kept_off || (output_is_file && same_file(named, output));
    error_kept_off = error_kept_off || (error_is_file && same_file(named, error));
  }
  error_kept_off_ = error_kept_off;
  if (!output_kept_off) return;
  // With both streams sent to one named file, both match and the text goes nowhere.
  fd_ = error_kept_off ? -1 : STDERR_FILENO;
  form_.reset();
  if (watcher_ != nullptr) watcher_->console_moved(fd_);
}

// Only the low eight bits are kept: 256 becomes 0 and -1 becomes 255. _exit runs no atexit
// handlers or static destructors.
void LinuxProcessExit::exit(int code) { ::_exit(code & 0xFF); }

}  // namespace tamsk
