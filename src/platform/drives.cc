/*
 * Turns the JEXDRIVES text into a table of host directories and answers lookups from it. Parsing
 * works on a table of its own; read_drive_table then stores the result in drives and counts the
 * reading. Lookups pass through table_reading, so the first one reads the environment unless
 * read_drive_table ran before.
 */
#include "platform/drives.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/dos_lookup.h"

namespace platform {

drive_table drives;

namespace {

unsigned table_reads = 0;  // readings of the table so far
std::once_flag first_reading;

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
      // Size 2 is a letter and '=' with no path, as in "D=". Refused here, an empty path can't
      // reach root, where an empty string marks an unmapped drive.
      if (drive < 0 || entry.size() == 2) {
        return drive_table{false, "`" + entry + "' is not LETTER=HOSTPATH", {}};
      }
      // Both cases of a letter share one slot: "D=/a;d=/b" finds root[3] filled by the first
      // entry.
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

void read_drive_table() {
  drives = parse_drive_table(std::getenv(drive_table_variable));
  ++table_reads;
}

unsigned table_reading() {
  std::call_once(first_reading, [] {
    // A table already read by read_drive_table stays in use and is not read a second time.
    if (table_reads == 0) {
      read_drive_table();
    }
  });
  return table_reads;
}

const char* drive_root(char letter) {
  table_reading();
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

}  // namespace platform
