#include "platform/drives.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/dos_lookup.h"

namespace platform {

drive_table drives;
unsigned table_reads = 0;

namespace {

bool drives_read = false;  // drives holds the environment's table

// The descriptors drive_descriptor hands out, -1 where none is open yet;
// the lock also keeps a first use's reading of the table to one thread.
std::mutex descriptors_lock;
int descriptors[drive_count] = {-1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

int drive_index(char letter) {
  char upper = ascii_upper(letter);
  return upper >= 'A' && upper <= 'Z' ? upper - 'A' : -1;
}

drive_table parse_drive_table(const char* text) {
  drive_table table{};
  table.well_formed = true;
  const char* p = text != nullptr ? text : "";
  while (true) {
    const char* end = std::strchr(p, ';');
    std::string entry(
        p, end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p));
    if (!entry.empty()) {
      int drive =
          entry.size() >= 2 && entry[1] == '=' ? drive_index(entry[0]) : -1;
      if (drive < 0 || entry.size() == 2) {
        return drive_table{false, "`" + entry + "' is not LETTER=HOSTPATH", {}};
      }
      if (!table.root[drive].empty()) {
        return drive_table{
            false,
            std::string("drive ") + ascii_upper(entry[0]) + ": is given twice",
            {}};
      }
      table.root[drive] = entry.substr(2);
    }
    if (end == nullptr) {
      break;
    }
    p = end + 1;
  }
  int c = drive_index('C');
  if (table.root[c].empty()) {
    // Assigned as a character: g++ 12 mistakes the inlined copy of a
    // one-byte literal here for an overlapping memcpy (-Wrestrict).
    table.root[c] = '.';
  }
  return table;
}

// Never called while drive_descriptor may be: the run reads the table
// before it opens any file.
void read_drive_table() {
  for (int& fd : descriptors) {
    if (fd >= 0) {
      close(fd);
    }
    fd = -1;
  }
  drives = parse_drive_table(std::getenv(drive_table_variable));
  drives_read = true;
  ++table_reads;
}

const char* drive_root(char letter) {
  if (!drives_read) {
    read_drive_table();
  }
  int drive = drive_index(letter);
  if (!drives.well_formed || drive < 0 || drives.root[drive].empty()) {
    return nullptr;
  }
  return drives.root[drive].c_str();
}

int open_drive(char letter) {
  const char* root = drive_root(letter);
  if (root == nullptr) {
    errno = ENOENT;
    return -1;
  }
  return open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int drive_descriptor(char letter) {
  int drive = drive_index(letter);
  if (drive < 0) {
    errno = ENOENT;
    return -1;
  }
  std::lock_guard<std::mutex> lock(descriptors_lock);
  if (descriptors[drive] < 0) {
    descriptors[drive] = open_drive(letter);
  }
  return descriptors[drive];
}

}  // namespace platform
