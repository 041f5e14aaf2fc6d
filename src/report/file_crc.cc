#include "report/file_crc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "drive/dos_path.h"
#include "platform/descriptor_wait.h"
#include "platform/memory.h"
#include "report/crc32.h"
#include "run_state/fatal.h"
#include "store/dir_records.h"
#include "store/file_records.h"

namespace qorl::report {

std::size_t read_buffer_request = read_buffer_size;

namespace {

constexpr std::size_t smallest_buffer = 2;

// Closes a file from open_waiting and gives its descriptor back.
void close_held(drive::dos_file& file) {
  drive::close_dos_file(file);
  platform::descriptor_given_back();
}

}  // namespace

read_buffer take_read_buffer(std::size_t largest) {
  std::size_t size = largest;
  void* bytes;
  while ((bytes = platform::heap_buffer(size)) == nullptr) {
    if (size <= smallest_buffer) {
      return {nullptr, 0};
    }
    size /= 4;
  }
  return {static_cast<std::uint8_t*>(bytes), size};
}

void release_read_buffer(read_buffer& buffer) {
  platform::release_block(buffer.bytes);
  buffer = {nullptr, 0};
}

void dos_path_of(const index::name_node* node, store::vaddr node_vaddr,
                 char (&path)[dos_path_size]) {
  const store::file_record* record = index::record_of_node(node, node_vaddr);
  std::snprintf(path, sizeof path, "%s\\%.12s",
                store::dir_path(record->directory),
                reinterpret_cast<const char*>(node->name));
}

file_reading read_file_crc(const char* dos_path, const read_buffer& buffer,
                           std::uint32_t& crc, reading_signals* signals,
                           std::string* why) {
  // Other workers may hold the descriptors this open wants: it waits for
  // one of theirs rather than call a sound file unopenable.
  drive::dos_file file;
  if (!platform::open_waiting([&] {
        file = drive::open_dos_file(dos_path);
        return drive::is_open(file);
      })) {
    return file_reading::cant_open;
  }
  // A member of an archive: the CRC-32 the archive keeps is its checksum,
  // and its bytes (which may need decoding) are not read at all; one whose
  // checksum can't be had is not read either.
  if (!file.no_checksum.empty()) {
    if (why != nullptr) {
      *why = file.no_checksum;
    }
    close_held(file);
    return file_reading::no_checksum;
  }
  if (file.has_crc) {
    crc = file.crc;
    if (signals != nullptr) {
      signals->bytes.fetch_add(file.size, std::memory_order_relaxed);
    }
    close_held(file);  // its count, as a descriptor held, goes back too
    return file_reading::whole;
  }
  std::uint32_t running = crc32_start;
  bool advised = false;
  ssize_t got;
  while ((got = drive::read_dos_file(file, buffer.bytes, buffer.size)) != 0) {
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      close_held(file);
      return file_reading::cant_read;
    }
    running =
        crc32_update(running, buffer.bytes, static_cast<std::size_t>(got));
    // A file longer than one buffer: read ahead further, as every byte is
    // wanted in order. Only advice, and not worth a call for the many files
    // that one read takes whole.
    if (!advised && static_cast<std::size_t>(got) == buffer.size &&
        file.fd >= 0) {
      posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      advised = true;
    }
    if (signals != nullptr) {
      signals->bytes.fetch_add(static_cast<std::uint64_t>(got),
                               std::memory_order_relaxed);
      if (signals->stop.load(std::memory_order_relaxed)) {
        close_held(file);
        return file_reading::stopped;
      }
    }
  }
  close_held(file);
  crc = crc32_end(running);
  return file_reading::whole;
}

void warn_no_checksum(const char* dos_path, const std::string& why) {
  std::fprintf(stderr, "qorl: warning: %s %s; compared with no other file\n",
               dos_path, why.c_str());
}

void unreadable_file(file_reading how, const char* dos_path) {
  if (how == file_reading::cant_open) {
    fatal(exit_unreadable_file, "Can't open input file:%s\n", dos_path);
  }
  fatal(exit_unreadable_file, "Can't read input file:%s\n", dos_path);
}

std::uint32_t file_crc(const index::name_node* node, store::vaddr node_vaddr) {
  char path[dos_path_size];
  dos_path_of(node, node_vaddr, path);
  read_buffer buffer = take_read_buffer();
  if (buffer.size == 0) {
    out_of_memory();
  }
  std::uint32_t crc = 0;
  file_reading how = read_file_crc(path, buffer, crc);
  release_read_buffer(buffer);
  if (how != file_reading::whole) {
    unreadable_file(how, path);
  }
  return crc;
}

}  // namespace qorl::report
