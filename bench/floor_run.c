/* The floor of a check run: a small C program, linked statically, that
 * does in the current directory what a check run of tamsk does on tables
 * without duplicates, with only the system calls that the run's guarantees
 * need:
 *   - each of 0, 1, 2 looked at (a closed one would be opened on /dev/null);
 *   - SIGPIPE ignored, the ending signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
 *     caught to erase the temporary indexes, the lease's break signal caught;
 *   - config.dbf, address.dbf and group.dbf each opened once, for reading
 *     and writing without blocking, looked at (a regular file), locked (an
 *     open-file-description write lock and flock) and held under a write
 *     lease until closed;
 *   - address.dbf and group.dbf read in 128 KiB reads into one buffer,
 *     their numbers sorted and the index tree made in memory;
 *   - temp0000.fdx and temp0001.fdx each created 0600 (O_EXCL, O_NOFOLLOW),
 *     written with one call, read back with one call and walked for equal
 *     numbers, kept open, erased at the end;
 *   - the seven messages of the run, one write each, tamsk's bytes;
 *   - the headers of the two indexed tables written back (their first 12
 *     bytes), every table closed.
 * No terminal, no memory pool, no checks beyond these. It knows only the
 * run that finds nothing: a duplicate number, like a failed call, is a line
 * on the standard error and exit code 1.
 *   floor_run */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
  kReadBytes = 128 * 1024,
  kPageSize = 4096,
  kEntrySize = 12,
  kPageCapacity = 339,
  kEntriesOffset = 12,
};

static const char* const kIndexNames[2] = {"temp0000.fdx", "temp0001.fdx"};
static volatile sig_atomic_t indexes_made = 0;

/* Ends the run, the temporary indexes made so far erased. */
static void fail(const char* what, const char* name) {
  for (int i = 0; i < indexes_made; ++i) unlink(kIndexNames[i]);
  fprintf(stderr, "floor_run: %s %s\n", what, name);
  exit(1);
}

static void on_ending_signal(int signal_number) {
  for (int i = 0; i < indexes_made; ++i) unlink(kIndexNames[i]);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

static void on_lease_break(int signal_number) { (void)signal_number; }

static void put_u16(uint8_t* at, uint32_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
}

static void put_u32(uint8_t* at, uint32_t value) {
  put_u16(at, value);
  put_u16(at + 2, value >> 16);
}

static uint32_t get_u32(const uint8_t* at) {
  return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) | ((uint32_t)at[3] << 24);
}

static void message(const char* text) {
  char line[128];
  const size_t length = strlen(text);
  line[0] = '\r';
  line[1] = '\n';
  memcpy(line + 2, text, length);
  if (write(STDOUT_FILENO, line, length + 2) != (ssize_t)(length + 2)) fail("cannot write", "a message");
}

struct Table {
  const char* name;
  int fd;
  off_t size;
  uint8_t header[12]; /* the bytes written back at the end */
};

static void open_table(struct Table* table) {
  table->fd = open(table->name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (table->fd < 0) fail("cannot open", table->name);
  struct stat info;
  if (fstat(table->fd, &info) != 0 || !S_ISREG(info.st_mode)) fail("not a regular file:", table->name);
  table->size = info.st_size;
  struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
  if (fcntl(table->fd, F_OFD_SETLK, &lock) != 0) fail("cannot lock", table->name);
  if (flock(table->fd, LOCK_EX | LOCK_NB) != 0) fail("cannot flock", table->name);
  if (fcntl(table->fd, F_SETLEASE, F_WRLCK) != 0) fail("no lease on", table->name);
}

static uint8_t read_buffer[kReadBytes];

/* Reads `length` bytes at `offset` into the read buffer. */
static void read_at(const struct Table* table, off_t offset, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(table->fd, read_buffer + done, length - done, offset + (off_t)done);
    if (got <= 0) fail("cannot read", table->name);
    done += (size_t)got;
  }
}

/* The number field's place and width, from the field descriptors in the
 * read buffer. */
static void number_field(const struct Table* table, uint32_t header_length, uint32_t* offset, uint32_t* width) {
  uint32_t at = 1;
  for (uint32_t d = 32; d + 32 <= header_length && d + 32 <= kReadBytes && read_buffer[d] != 0x0D; d += 32) {
    const uint8_t length = read_buffer[d + 16];
    if (strncmp((const char*)read_buffer + d, "number", 11) == 0) {
      *offset = at;
      *width = length;
      return;
    }
    at += length;
  }
  fail("no number field in", table->name);
}

static int32_t parse_number(const uint8_t* chars, uint32_t width) {
  uint32_t at = 0;
  while (at < width && chars[at] == ' ') ++at;
  const int negative = at < width && chars[at] == '-';
  if (negative || (at < width && chars[at] == '+')) ++at;
  uint32_t value = 0;
  for (; at < width && chars[at] >= '0' && chars[at] <= '9'; ++at) value = value * 10 + (chars[at] - '0');
  return (int32_t)(negative ? 0u - value : value);
}

static uint64_t pack(int32_t key, uint32_t record) {
  return ((uint64_t)((uint32_t)key ^ 0x80000000u) << 32) | record;
}

/* Sorts by key, stably: a byte a pass over the bytes in which keys differ. */
static uint64_t* sort_pairs(uint64_t* values, uint64_t* scratch, size_t n) {
  uint32_t any = 0;
  uint32_t all = ~0u;
  for (size_t i = 0; i < n; ++i) {
    any |= (uint32_t)(values[i] >> 32);
    all &= (uint32_t)(values[i] >> 32);
  }
  for (int d = 0; d < 4; ++d) {
    if ((((any ^ all) >> (8 * d)) & 0xFF) == 0) continue;
    size_t count[256] = {0};
    const int shift = 32 + 8 * d;
    for (size_t i = 0; i < n; ++i) ++count[(values[i] >> shift) & 0xFF];
    size_t start = 0;
    for (int b = 0; b < 256; ++b) {
      const size_t c = count[b];
      count[b] = start;
      start += c;
    }
    for (size_t i = 0; i < n; ++i) scratch[count[(values[i] >> shift) & 0xFF]++] = values[i];
    uint64_t* swap = values;
    values = scratch;
    scratch = swap;
  }
  return values;
}

/* The tree in memory, pages in the order tamsk writes them. */
struct Tree {
  uint8_t* bytes;
  size_t pages;
  int height;
  uint8_t level_pages[8][kPageSize];
  uint32_t level_counts[8];
};

static void put_entry(uint8_t* at, uint32_t first, uint64_t pair) {
  put_u32(at, first);
  put_u32(at + 4, (uint32_t)(pair >> 32) ^ 0x80000000u);
  put_u32(at + 8, (uint32_t)pair);
}

static void finish_page(struct Tree* tree, int level, int last) {
  uint8_t* page = tree->bytes + tree->pages * kPageSize;
  const uint32_t count = tree->level_counts[level];
  memcpy(page, tree->level_pages[level], kPageSize);
  memset(page, 0, kEntriesOffset);
  put_u16(page, level == 0 ? 2 : 1);
  put_u16(page + 2, count);
  memset(page + kEntriesOffset + count * kEntrySize, 0, kPageSize - kEntriesOffset - count * kEntrySize);
  const uint32_t offset = (uint32_t)(tree->pages++ * kPageSize);
  tree->level_counts[level] = 0;
  if (level + 1 == tree->height) {
    put_u32(tree->bytes + 8, offset);
    return;
  }
  const uint8_t* last_entry = page + kEntriesOffset + (count - 1) * kEntrySize;
  uint8_t* parent = tree->level_pages[level + 1] + kEntriesOffset + tree->level_counts[level + 1]++ * kEntrySize;
  put_u32(parent, offset);
  memcpy(parent + 4, last_entry + 4, 8);
  if (last || (tree->level_counts[level + 1] == kPageCapacity && level + 2 < tree->height)) {
    finish_page(tree, level + 1, last);
  }
}

static size_t make_tree(const uint64_t* sorted, size_t n, uint8_t** out) {
  struct Tree* tree = calloc(1, sizeof *tree);
  if (tree == NULL) fail("no memory for", "the tree");
  tree->height = 2;
  for (uint64_t reach = (uint64_t)kPageCapacity * kPageCapacity; reach < n; reach *= kPageCapacity) ++tree->height;
  size_t most_pages = 2;
  for (size_t level = (n + kPageCapacity - 1) / kPageCapacity; level > 1; level = (level + kPageCapacity - 1) / kPageCapacity) {
    most_pages += level;
  }
  most_pages += (size_t)tree->height;
  tree->bytes = calloc(most_pages, kPageSize);
  if (tree->bytes == NULL) fail("no memory for", "the tree");
  /* Page 0: the header. */
  put_u32(tree->bytes, 3);
  put_u32(tree->bytes + 4, 0xFFFFFFFFu);
  memcpy(tree->bytes + 12, "QTR_INDEX_01", 12);
  put_u32(tree->bytes + 24, 0xFFFFFFFFu);
  put_u16(tree->bytes + 30, kEntrySize);
  put_u16(tree->bytes + 38, kPageCapacity);
  tree->pages = 1;
  for (size_t at = 0; at < n;) {
    const size_t take = n - at < kPageCapacity ? n - at : kPageCapacity;
    for (size_t i = 0; i < take; ++i) {
      const uint64_t pair = sorted[at + i];
      put_entry(tree->level_pages[0] + kEntriesOffset + i * kEntrySize, (uint32_t)pair, pair);
    }
    tree->level_counts[0] = (uint32_t)take;
    at += take;
    finish_page(tree, 0, at == n);
  }
  *out = tree->bytes;
  const size_t bytes = tree->pages * kPageSize;
  free(tree);
  return bytes;
}

/* Reads the table in 128 KiB reads, its header from the first, the records
 * whole, each read beginning at the first record the one before did not
 * hold whole; builds, writes and reads back the index of the table. The
 * descriptor of the index file, kept open. */
static int check_table(struct Table* table, int which) {
  const size_t first_read = table->size < kReadBytes ? (size_t)table->size : kReadBytes;
  if (first_read < 32) fail("no header in", table->name);
  read_at(table, 0, first_read);
  memcpy(table->header, read_buffer, sizeof table->header);
  const uint32_t records = get_u32(read_buffer + 4);
  const uint32_t header_length = read_buffer[8] | (read_buffer[9] << 8);
  const uint32_t record_length = read_buffer[10] | (read_buffer[11] << 8);
  if (record_length == 0 || record_length > kReadBytes ||
      (uint64_t)header_length + (uint64_t)records * record_length > (uint64_t)table->size) {
    fail("shorter than its count:", table->name);
  }
  uint32_t offset = 0;
  uint32_t width = 0;
  number_field(table, header_length, &offset, &width);
  const size_t n = (size_t)records + 1;
  uint64_t* values = malloc(2 * n * sizeof *values);
  if (values == NULL) fail("no memory for", table->name);
  /* The records the first read holds whole, then the rest. */
  off_t start = 0;
  size_t held = first_read;
  uint32_t r = 0;
  while (r < records) {
    const off_t place = (off_t)header_length + (off_t)r * record_length;
    if (place + (off_t)record_length > start + (off_t)held) {
      const uint64_t left = (uint64_t)(records - r) * record_length;
      held = left < kReadBytes / record_length * record_length ? (size_t)left : kReadBytes / record_length * record_length;
      start = place;
      read_at(table, start, held);
    }
    values[r] = pack(parse_number(read_buffer + (place - start) + offset, width), r + 1);
    ++r;
  }
  values[records] = ~(uint64_t)0;
  const uint64_t* sorted = sort_pairs(values, values + n, n);
  uint8_t* tree = NULL;
  const size_t bytes = make_tree(sorted, n, &tree);
  free(values);

  const char* name = kIndexNames[which];
  const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create", name);
  indexes_made = which + 1;
  if (pwrite(fd, tree, bytes, 0) != (ssize_t)bytes) fail("cannot write", name);
  memset(tree, 0, bytes);
  if (pread(fd, tree, bytes, 0) != (ssize_t)bytes) fail("cannot read", name);
  /* The scan: the leaves in the order written, each key against the one
   * before it. */
  uint64_t previous = 0;
  int have_previous = 0;
  for (size_t page = 1; page * kPageSize < bytes; ++page) {
    const uint8_t* at = tree + page * kPageSize;
    if ((at[0] | (at[1] << 8)) != 2) continue;
    const uint32_t count = at[2] | (at[3] << 8);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t key = get_u32(at + kEntriesOffset + i * kEntrySize + 4);
      if (have_previous && key == previous && get_u32(at + kEntriesOffset + i * kEntrySize) != 0xFFFFFFFFu) {
        fail("a duplicate number in", table->name);
      }
      previous = key;
      have_previous = 1;
    }
  }
  free(tree);
  return fd;
}

static void close_table(struct Table* table, int write_header) {
  if (write_header && pwrite(table->fd, table->header, sizeof table->header, 0) != (ssize_t)sizeof table->header) {
    fail("cannot write the header of", table->name);
  }
  if (close(table->fd) != 0) fail("cannot close", table->name);
}

int main(void) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) fail("a standard descriptor is closed:", "0, 1 or 2");
  }
  struct sigaction ignore = {.sa_handler = SIG_IGN};
  struct sigaction ending = {.sa_handler = on_ending_signal};
  struct sigaction lease = {.sa_handler = on_lease_break};
  sigaction(SIGPIPE, &ignore, NULL);
  sigaction(SIGINT, &ending, NULL);
  sigaction(SIGTERM, &ending, NULL);
  sigaction(SIGHUP, &ending, NULL);
  sigaction(SIGQUIT, &ending, NULL);
  sigaction(SIGIO, &lease, NULL);

  message("TAMSK 1.0 - Velmor 1.x Address Book Fixer Utility");
  message("------------------------------------------------------");
  struct Table config = {.name = "config.dbf"};
  struct Table address = {.name = "address.dbf"};
  struct Table group = {.name = "group.dbf"};
  open_table(&config);
  open_table(&address);
  open_table(&group);
  const int address_index = check_table(&address, 0);
  message("Scanning Address Book for duplicate entries:");
  message("\tAddress book okay!");
  const int group_index = check_table(&group, 1);
  message("Scanning Group Database for duplicate entries:");
  message("\tGroup Book Okay!");
  message("Shutting Down!");
  close_table(&address, 1);
  close_table(&group, 1);
  close_table(&config, 0);
  for (int i = 0; i < 2; ++i) {
    if (unlink(kIndexNames[i]) != 0) fail("cannot erase", kIndexNames[i]);
  }
  close(address_index);
  close(group_index);
  return 0;
}
