// The drive table: which host directory each DOS drive letter stands for.
//
// A DOS program sees drives A: to Z:. Here each letter maps to a host
// directory through the environment variable JEXDRIVES, entries
// LETTER=HOSTPATH separated by ';', for example
//   JEXDRIVES='C=/srv/dos/c;D=/media/cdrom'
// What the rest of the programs rely on:
//  (1) letters are case-blind; a relative host path is relative to the
//      current directory at the time the drive is opened;
//  (2) drive C: is the current directory unless the table maps it;
//  (3) a malformed table maps no drive at all, so nothing is ever looked up
//      on a drive the user did not mean.
// jex reports an unmapped drive or a malformed table and stops; to qorl
// either only means that a file can't be opened.
#pragma once

#include <string>

namespace platform {

inline constexpr char drive_table_variable[] = "JEXDRIVES";
inline constexpr int drive_count = 26;  // A: to Z:

struct drive_table {
  bool well_formed;               // false: the text could not be read
  std::string problem;            // what is wrong, when not well_formed
  std::string root[drive_count];  // host directory of A: to Z:; empty when
                                  //   the drive is not mapped
};

extern drive_table drives;  // the table in use; read by read_drive_table,
                            //   or on first use by drive_root

// Parses the text of a drive table; null text stands for an unset variable.
// Empty entries (a doubled or trailing ';') are allowed and mean nothing.
drive_table parse_drive_table(const char* text);

// (Re)reads JEXDRIVES into drives. Never called while another thread may
// look at the table or at a drive.
void read_drive_table();

// How many times the table has been read, reading it first if it never
// was (once, whichever threads ask at once): what was opened for a
// drive's entry (drive/drive_entry.h) is kept until this changes.
unsigned table_reading();

// 0 to 25 for a drive letter of either case, -1 for anything else.
int drive_index(char letter);

// The host directory of a drive, or null when the drive is not mapped or
// the table is malformed. Reads the table on first use, as table_reading
// does.
const char* drive_root(char letter);

// Opens the root directory of a drive (O_RDONLY | O_DIRECTORY, close on
// exec). Returns -1, with errno set, when the drive is not mapped (ENOENT)
// or its directory can't be opened.
int open_drive(char letter);

}  // namespace platform
