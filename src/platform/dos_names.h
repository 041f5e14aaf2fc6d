// The DOS names of host names: the name itself when it is already one, and
// an 8.3 alias with a numeric tail when it is not, as DOS programs saw long
// names on later systems ("Long Filename Document.txt" is LONGFI~1.TXT).
//
// What the walk and the lookup of DOS paths both rely on:
//  (1) a host name is a plain DOS name when its DOS bytes (code_page.h) are
//      a valid 8.3 name: 1 to 8 bytes, optionally a dot and 1 to 3 more,
//      each a letter, a digit, a byte of 0x80 or above or one of the
//      punctuation characters DOS allows, and not the name of a DOS device
//      (CON, NUL, LPT1, ...; with or without an extension, since DOS opened
//      the device for those too);
//  (2) every other name gets an alias, built as the FAT file system's
//      published short-name algorithm builds one: its basis is the name
//      upper-cased through the code page, a character the page lacks or
//      one DOS forbids in a name becoming '_', spaces, leading dots and all
//      dots but the last dropped, at most 8 bytes before the dot and 3
//      after; then a numeric tail "~N", the basis cut so that the whole
//      fits 8 (more digits and a shorter basis past 9, 99, ...). A name
//      whose basis is empty has no DOS name;
//  (3) in one directory no two entries get the same DOS name. Of the
//      entries whose plain DOS names are the same (café.txt, Café.txt), the
//      one spelled on the host exactly as the DOS name's UTF-8 spelling
//      keeps it, else the first in the order of (4); the others get
//      aliases, their plain names as the basis;
//  (4) tails are given in one fixed order, the directory's host names
//      sorted as bytes, each the lowest number whose alias is no name of
//      the directory yet (a plain name, or an alias given before). So the
//      DOS names depend only on the names in the directory, never on the
//      order the host lists them in; a name's alias may change when a file
//      is added to its directory, as it did on DOS.
#pragma once

#include <span>
#include <string>

namespace platform {

inline constexpr int dos_name_bytes = 13;  // 12 bytes and a terminator

// Writes the plain DOS name of host_name (1) and returns true, or returns
// false when it has none.
bool plain_dos_name(const char* host_name, char dos_name[dos_name_bytes]);

// One entry of a directory, for give_dos_names.
struct named_entry {
  const char* host_name;
  char dos_name[dos_name_bytes];  // set by give_dos_names; "" for none
};

// Gives every entry of one directory its DOS name by (1) to (4); entries
// may come in any order and are left in it.
void give_dos_names(std::span<named_entry> entries);

}  // namespace platform
