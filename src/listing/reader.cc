#include "listing/reader.h"

#include <cstring>
#include <iterator>

#include "index/name_list.h"
#include "listing/listing_format.h"
#include "run_state/fatal.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"

namespace qorl::listing {

namespace {

using namespace listing_format;

constexpr bool sorted_by_unsigned_bytes() {
  for (std::size_t i = 1; i < std::size(ignored_names); ++i) {
    const char* a = ignored_names[i - 1];
    const char* b = ignored_names[i];
    std::size_t j = 0;
    while (a[j] != '\0' && a[j] == b[j]) {
      ++j;
    }
    if (static_cast<unsigned char>(a[j]) >= static_cast<unsigned char>(b[j])) {
      return false;
    }
  }
  return true;
}
static_assert(sorted_by_unsigned_bytes());

// Bytes read from the listing so far: the offset of the next head byte.
unsigned long listing_offset = 0;

[[noreturn]] void bad_record(unsigned long offset) {
  fatal(exit_parameter, "Bad record in temp file at offset %lu.\r\n", offset);
}

// A read error is not the end of the listing: a report of part of it would
// pass for the whole.
void check_read(std::FILE* file) {
  if (std::ferror(file)) {
    fatal(exit_parameter, "Can't read temp file for duplicate info.\r\n");
  }
}

// Reads up to size bytes; what the listing no longer holds reads as zero.
// Returns the count read.
std::size_t read_body(std::FILE* file, std::uint8_t* body, std::size_t size) {
  std::size_t got = std::fread(body, 1, size, file);
  if (got < size) {
    check_read(file);
  }
  std::memset(body + got, 0, size - got);
  listing_offset += got;
  return got;
}

// True when the length bytes of name are one of ignored_names: the walk
// stops at the first entry above the name, and a match is an entry that
// ends where the name does.
bool is_listed(const std::uint8_t* name, std::size_t length) {
  for (const char* entry : ignored_names) {
    const auto* e = reinterpret_cast<const unsigned char*>(entry);
    int order = 0;
    for (std::size_t j = 0; j < length && order == 0; ++j) {
      order = name[j] - e[j];
      if (e[j] == 0) {
        break;
      }
    }
    if (order < 0) {
      return false;
    }
    if (order == 0 && e[length] == 0) {
      return true;
    }
  }
  return false;
}

void report_short_read() {
  std::printf("Some kind of read error!!\n");
}

void read_dir_record(std::FILE* file, unsigned long offset,
                     std::size_t length) {
  if (length > max_path) {
    bad_record(offset);
  }
  ++run_state::stats.dir_count;

  std::uint8_t path[max_path + 1];
  std::size_t got = read_body(file, path, length);
  // An empty path reads nothing, and counts as a short read too.
  if (length == 0 || got < length) {
    report_short_read();
  }
  path[length] = 0;
  if (run_state::options.v >= 2) {
    std::printf("%.*s\n", static_cast<int>(length),
                reinterpret_cast<const char*>(path));
  }
  store::add_dir_record(reinterpret_cast<const char*>(path), length + 1);
}

void read_file_record(std::FILE* file, unsigned long offset,
                      std::size_t length) {
  if (length == 0 || length > max_name || store::current_dir == 0) {
    bad_record(offset);
  }

  // Laid out as the record: head byte, time, date, size, name.
  std::uint8_t buffer[name_offset + max_name];
  std::size_t wanted = file_fixed_size + length;
  std::size_t got = read_body(file, buffer + 1, wanted);
  const std::uint8_t* name = buffer + name_offset;
  if (got == wanted && name[0] == 0) {
    bad_record(offset);
  }
  if (got < wanted) {
    report_short_read();
  }
  if (run_state::options.v >= 2) {
    std::printf("\t\t%.*s\n", static_cast<int>(length),
                reinterpret_cast<const char*>(name));
  }

  // A record cut off before its name has none: it is counted as ignored,
  // so that file_count - ignored_count stays the count of indexed files.
  if (name[0] == 0 || is_ignorable(name, length)) {
    ++run_state::stats.ignored_count;
  } else {
    index::add_file(name, length, le32(buffer + size_offset),
                    le16(buffer + date_offset), le16(buffer + time_offset),
                    store::current_dir);
  }
  ++run_state::stats.file_count;
}

}  // namespace

bool is_ignorable(const std::uint8_t* name, std::size_t length) {
  if (is_listed(name, length)) {
    return true;
  }
  // jex writes a name without an extension with no dot, so MAKEFILE is the
  // entry "MAKEFILE.". The name is what stands before its first zero byte,
  // as everywhere names are compared.
  std::size_t used = strnlen(reinterpret_cast<const char*>(name), length);
  if (used < max_name && std::memchr(name, '.', used) == nullptr) {
    std::uint8_t with_dot[max_name];
    std::memcpy(with_dot, name, used);
    with_dot[used] = '.';
    return is_listed(with_dot, used + 1);
  }
  return false;
}

void init_reader() {
  listing_offset = 0;
  store::release_dir_records();
}

void read_listing(std::FILE* file) {
  for (int head; (head = std::getc(file)) != EOF;) {
    unsigned long offset = listing_offset++;
    std::size_t length = static_cast<std::size_t>(head) & length_mask;
    if (head & file_flag) {
      read_file_record(file, offset, length);
    } else {
      read_dir_record(file, offset, length);
    }
  }
  check_read(file);
  // The files of the last batch, so that the list holds every file.
  index::link_pending();
}

}  // namespace qorl::listing
