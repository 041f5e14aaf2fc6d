// Reading an open DOS file, wherever it lies. Apart from dos_path.cc so
// that a test can put its own open_dos_file in place of the platform's.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "drive/dos_path.h"

namespace drive {

ssize_t read_dos_file(dos_file& file, void* buffer, std::size_t count) {
  if (!file.in_image) {
    return read(file.fd, buffer, count);
  }
  if (file.position >= file.size) {
    return 0;
  }
  if (file.open_whole != nullptr) {
    // Found with nothing opened: opened now, read from where it was.
    dos_file whole = file.open_whole(file.dos_path.c_str());
    if (!is_open(whole)) {
      return -1;  // errno says why
    }
    whole.position = file.position;
    file = std::move(whole);
    if (!file.in_image) {
      if (lseek(file.fd, static_cast<off_t>(file.position), SEEK_SET) < 0) {
        return -1;
      }
      return read(file.fd, buffer, count);
    }
  }
  if (file.vol != nullptr) {
    file.contents = dosfs::file_contents(*file.vol, file.entry).bytes;
    file.vol = nullptr;
  }
  count = static_cast<std::size_t>(
      std::min<std::uint64_t>(count, file.size - file.position));
  std::size_t got =
      dosfs::read_bytes(file.contents, file.position, buffer, count);
  if (got == 0) {
    errno = EIO;  // the image holds no more of the file than this
    return -1;
  }
  file.position += got;
  return static_cast<ssize_t>(got);
}

void close_dos_file(dos_file& file) {
  if (file.fd >= 0) {
    close(file.fd);
  }
  file = dos_file{};
}

}  // namespace drive
