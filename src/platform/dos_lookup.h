// The case-blind lookup of DOS names on the host: DOS spells every name in
// upper-case bytes of its code page, the host may spell it in any case, in
// UTF-8 or in those bytes. (The walk down a list of DOS directory names,
// which may cross into disk images, is dosfs::walk_down.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Finds the entry of directory dir_fd that a DOS name (bytes of the code
// page, code_page.h) names, as the walk names entries (dos_names.h): the
// entry spelled as the name's UTF-8 spelling when there is one, otherwise
// the entry whose DOS name or alias it is, compared through the upper case
// of the code page. Sets host_name to its spelling on the host. A
// directory's DOS names are given once and kept while its entries stay as
// they are. False when no entry fits (errno ENOENT), or the code page
// can't be used (ENOENT too), or the directory can't be read (errno says
// why, so that a caller can tell a missing name from a failed lookup);
// "", "." and ".." and names holding a '/' are never looked up. Safe to
// call from several threads at once.
bool find_dos_entry(int dir_fd, const char* dos_name, std::string& host_name);

// Opens what find_dos_entry finds, with openat flags; a symbolic link is
// never followed. Returns -1, with errno set as find_dos_entry sets it.
int open_dos_entry(int dir_fd, const char* dos_name, int flags);

// Drive letters are ASCII letters of either case; names are upper-cased
// through the code page (dos_upper, code_page.h).
inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Drive letters in upper case.
std::string ascii_upper(std::string_view text);

}  // namespace platform
