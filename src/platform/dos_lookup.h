// The case-blind lookup of DOS names on the host: DOS spells every name in
// upper case, the host may spell it in any case.
#pragma once

#include <string>

namespace platform {

// Finds the entry of directory dir_fd that a DOS name names: the entry
// spelled exactly so when there is one, otherwise the single entry equal to
// it ignoring ASCII case. Sets host_name to its spelling on the host. False
// when no entry or more than one entry fits; "", "." and ".." and names
// holding a '/' are never looked up.
bool find_dos_entry(int dir_fd, const char* dos_name, std::string& host_name);

// Opens what find_dos_entry finds, with openat flags; a symbolic link is
// never followed. Returns -1, with errno set (ENOENT when nothing fits).
int open_dos_entry(int dir_fd, const char* dos_name, int flags);

// DOS names are case-blind for ASCII letters only; bytes of 0x80 and above
// are compared as they are.
inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when two names are equal ignoring the case of ASCII letters.
bool equal_ignoring_case(const char* a, const char* b);

}  // namespace platform
