// The case-blind lookup of DOS names on the host: DOS spells every name in
// upper case, the host may spell it in any case. Also the one walk down a
// list of DOS directory names.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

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

// Walks down from directory dir_fd through the DOS directory names, each
// opened as open_dos_entry opens it, with openat flags. dir_fd is taken
// over, as is every directory on the way: the caller owns only what is
// returned. Returns the descriptor of the last directory, dir_fd itself
// when there are no names; or -1 with errno set when a name can't be
// found or opened, and then *passed (when given) is the count of names
// walked before it, so the name that failed is names[*passed].
int walk_down(int dir_fd, std::span<const std::string> names, int flags,
              std::size_t* passed = nullptr);

// DOS names are case-blind for ASCII letters only; bytes of 0x80 and above
// are compared as they are.
inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// text with its ASCII letters in upper case, as DOS shows names.
std::string ascii_upper(std::string_view text);

// True when two names are equal ignoring the case of ASCII letters.
bool equal_ignoring_case(const char* a, const char* b);

}  // namespace platform
