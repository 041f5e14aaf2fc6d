#include "report/file_crc.h"

#include <cstdio>

#include "platform/dos_path.h"
#include "platform/memory.h"
#include "report/crc32.h"
#include "run_state/fatal.h"
#include "store/dir_records.h"
#include "store/file_records.h"

namespace qorl::report {

namespace {

constexpr std::size_t largest_buffer = 32768;
constexpr std::size_t smallest_buffer = 2;

// 66 bytes of directory, the backslash, 12 of name and the terminator.
constexpr std::size_t path_size = 80;

}  // namespace

std::uint32_t file_crc(const index::name_node* node, store::vaddr node_vaddr) {
  const store::file_record* record = store::record_of(node, node_vaddr);
  char path[path_size];
  std::snprintf(path, sizeof path, "%s\\%.12s",
                store::dir_path(record->directory),
                reinterpret_cast<const char*>(node->name));

  std::size_t size = largest_buffer;
  void* buffer;
  while ((buffer = platform::heap_block(size)) == nullptr) {
    if (size == smallest_buffer) {
      out_of_memory();
    }
    size /= 4;
  }

  std::FILE* file = platform::open_dos_file(path);
  if (file == nullptr) {
    platform::release_block(buffer);
    fatal(exit_unreadable_file, "Can't open input file:%s\n", path);
  }
  std::uint32_t crc = crc32_start;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  for (std::size_t got; (got = std::fread(bytes, 1, size, file)) > 0;) {
    crc = crc32_update(crc, bytes, got);
  }
  bool failed = std::ferror(file) != 0;
  platform::release_block(buffer);
  std::fclose(file);
  if (failed) {
    fatal(exit_unreadable_file, "Can't read input file:%s\n", path);
  }
  return crc32_end(crc);
}

}  // namespace qorl::report
