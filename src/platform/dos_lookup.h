// The case-blind lookup of DOS names on the host: DOS spells every name in
// upper-case bytes of its code page, the host may spell it in any case, in
// UTF-8 or in those bytes. (The walk down a list of DOS directory names,
// which may cross into disk images, is dosfs::walk_down.)
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"

namespace platform {

// The DOS names of one directory's entries (dos_names.h), aliases
// included, as they were when it was read: the one place where the lookup
// below and the resolver of DOS paths (drive/dos_path.h) keep them.
// Entries that no DOS name can carry, ".", ".." and "" are left out.
struct dos_directory_names {
  struct entry {
    char dos_name[dos_name_bytes];  // zero-padded: sorted as memcmp sorts
    unsigned char type;             // DT_DIR, DT_REG, ...: unfollowed; 0 when
                                    //   it can't be had
    std::uint32_t host_at;          // its host name, in host_names
  };
  // The directory, by identity and the times that any change of its
  // entries moves.
  dev_t dev;
  ino_t ino;
  timespec mtime;
  timespec ctime;
  std::vector<entry> entries;  // in order of dos_name
  std::string host_names;      // each host name and its terminator

  // The entry whose DOS name is dos_name (upper case, as dos_upper makes
  // it); null for none.
  const entry* find(std::string_view dos_name) const;
  const char* host_name_of(const entry& e) const {
    return host_names.c_str() + e.host_at;
  }
};

// The DOS names of the directory dir_fd (any descriptor of it, O_PATH
// too): kept ones while its entries stay as they are, else read afresh and
// kept. Null, with errno set, when it can't be read. Safe to call from
// several threads at once; what it returns stays valid while it is held,
// whatever is kept after.
std::shared_ptr<const dos_directory_names> dos_names_of(int dir_fd);

// How many directories' names are kept at most: 16 unless a run that
// will look up names in more directories (a report that resolves the host
// path of file after file) asks for room for them. The memory they take is
// bounded all the same (kept_names_bytes): past it, the least recently
// used are read again when next needed. Only ever raises the count.
void keep_dos_names_of(std::size_t directories);

// The memory the kept names take now.
std::size_t dos_names_kept_bytes();
inline constexpr std::size_t kept_directories_least = 16;
inline constexpr std::size_t kept_names_bytes = std::size_t{64} << 20;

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
// call from several threads at once. With examined, also what fstatat
// says of the entry found, not following a link (false, with errno, when
// it can't be had): the caller that needs its type has it without asking
// again.
bool find_dos_entry(int dir_fd, const char* dos_name, std::string& host_name,
                    struct stat* examined = nullptr);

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
