#include "jex/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "jex/fatal.h"
#include "jex/printable.h"
#include "listing/listing_format.h"

namespace jex {

namespace {

// Large enough that the writes cost little next to the walk.
constexpr std::size_t buffer_size = 1 << 16;

bool listing = false;     // writing the listing, not standard output
int listing_fd = -1;      // the temporary file
char temp_name[32] = "";  // its name when it has one
// Set once temp_name names the file, cleared once it is renamed; a signal
// handler reads it.
volatile std::sig_atomic_t temp_named = 0;
std::uint8_t buffer[buffer_size];
std::size_t buffered = 0;     // bytes in buffer not yet written
std::uint64_t files_put = 0;  // file records in the listing

[[noreturn]] void listing_failed(int error) {
  fatal(exit_write_failed, "can't write the listing %s: %s\n",
        listing_format::file_name, std::strerror(error));
}

void remove_named_temp() {
  if (temp_named) {
    temp_named = 0;
    unlink(temp_name);
  }
}

void flush_buffer() {
  const std::uint8_t* p = buffer;
  while (buffered > 0) {
    ssize_t n = write(listing_fd, p, buffered);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      listing_failed(n < 0 ? errno : ENOSPC);
    }
    p += n;
    buffered -= static_cast<std::size_t>(n);
  }
}

void put_bytes(const void* bytes, std::size_t n) {
  if (buffered + n > buffer_size) {
    flush_buffer();
  }
  std::memcpy(buffer + buffered, bytes, n);
  buffered += n;
}

void remove_old_listing() {
  if (unlink(listing_format::file_name) != 0 && errno != ENOENT) {
    listing_failed(errno);
  }
}

// Opens a named temporary file where the file system has no unnamed ones.
void open_named_temp() {
  std::strcpy(temp_name, ".jexdup-XXXXXX");
  listing_fd = mkostemp(temp_name, O_CLOEXEC);
  if (listing_fd < 0) {
    listing_failed(errno);
  }
  temp_named = 1;
  static bool handler_registered = false;
  if (!handler_registered) {
    std::atexit(remove_named_temp);
    handler_registered = true;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(listing_fd, 0666 & ~mask);
}

void link_listing() {
  if (temp_named) {
    if (rename(temp_name, listing_format::file_name) != 0) {
      listing_failed(errno);
    }
    temp_named = 0;
    return;
  }
  // An unnamed file is linked through its /proc entry, which needs no
  // privilege; AT_EMPTY_PATH, where /proc is missing, needs some.
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", listing_fd);
  if (linkat(AT_FDCWD, proc_path, AT_FDCWD, listing_format::file_name,
             AT_SYMLINK_FOLLOW) != 0 &&
      linkat(listing_fd, "", AT_FDCWD, listing_format::file_name,
             AT_EMPTY_PATH) != 0) {
    listing_failed(errno);
  }
}

}  // namespace

void start_output(bool to_listing) {
  listing = to_listing;
  buffered = 0;
  if (!listing) {
    return;
  }
  remove_old_listing();
  listing_fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (listing_fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      listing_failed(errno);
    }
    open_named_temp();
  }
}

namespace {

// The assertion behind every record: a path or name longer than its
// record holds would spill into the bytes after it and be read as records
// of its own. The walk and the command line never pass one; should they,
// jex stops here, whatever the build, rather than write it.
void check_fits(bool fits, const char* what, std::string_view text) {
  if (!fits) {
    std::fprintf(stderr, "jex: internal error: %s `%s' does not fit a record\n",
                 what, printable(text).c_str());
    std::abort();
  }
}

}  // namespace

void put_directory(const std::string& dos_path) {
  check_fits(
      dos_path.size() >= 2 && dos_path.size() <= listing_format::max_path,
      "directory path", dos_path);
  if (!listing) {
    if (std::ferror(stdout)) {
      fatal(exit_write_failed, "can't write standard output\n");
    }
    return;
  }
  std::uint8_t head = static_cast<std::uint8_t>(dos_path.size());
  put_bytes(&head, 1);
  put_bytes(dos_path.data(), dos_path.size());
}

void put_file(const std::string& dir_path, const char* dos_name,
              dos_stamp stamp, std::uint32_t size) {
  std::size_t name_length = std::strlen(dos_name);
  check_fits(name_length >= 1 && name_length <= listing_format::max_name,
             "file name", dos_name);
  if (!listing) {
    std::fwrite(dir_path.data(), 1, dir_path.size(), stdout);
    std::putchar('\\');
    std::fwrite(dos_name, 1, name_length, stdout);
    std::putchar('\n');
    return;
  }
  std::uint8_t record[listing_format::name_offset + listing_format::max_name];
  record[0] =
      static_cast<std::uint8_t>(listing_format::file_flag | name_length);
  listing_format::put_le16(record + listing_format::time_offset, stamp.time);
  listing_format::put_le16(record + listing_format::date_offset, stamp.date);
  listing_format::put_le32(record + listing_format::size_offset, size);
  std::memcpy(record + listing_format::name_offset, dos_name, name_length);
  put_bytes(record, listing_format::name_offset + name_length);
  ++files_put;
}

void remove_temporary() {
  remove_named_temp();
}

bool is_own_temporary(int dir_fd, const char* host_name) {
  struct stat entry, own;
  return temp_named && std::strcmp(host_name, temp_name) == 0 &&
         fstatat(dir_fd, host_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(listing_fd, &own) == 0 && entry.st_dev == own.st_dev &&
         entry.st_ino == own.st_ino;
}

void finish_output() {
  if (!listing) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      fatal(exit_write_failed, "can't write standard output: %s\n",
            std::strerror(errno));
    }
    return;
  }
  flush_buffer();
  remove_old_listing();  // in case one appeared while the walk ran
  link_listing();
  if (close(listing_fd) != 0) {
    int error = errno;
    unlink(listing_format::file_name);
    listing_failed(error);
  }
  listing_fd = -1;
}

std::uint64_t files_in_listing() {
  return files_put;
}

}  // namespace jex
