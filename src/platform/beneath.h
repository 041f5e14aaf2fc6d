// Opening a host path below a directory, as both programs open what lies
// on a drive: nothing outside the directory is reached, and no symbolic
// link is followed anywhere along the path.
//
//  (1) openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
//      RESOLVE_NO_MAGICLINKS resolves the whole path in one call; an EAGAIN
//      (a rename elsewhere raced with the lookup) or an EINTR is tried
//      again;
//  (2) where the kernel has no openat2 (ENOSYS), a filter refuses it
//      (EPERM, as a seccomp filter in a container does), or the races go on
//      past the retries, the path is opened one component at a time, each
//      with O_NOFOLLOW, the directories on the way with O_PATH; an absolute
//      path or a ".." component is then refused with EXDEV, as openat2
//      refuses a path that leaves the directory;
//  (3) any other failure of openat2 is the open's answer (ENOENT, ELOOP,
//      ENOTDIR, EMFILE, ...), with errno set.
#pragma once

#include <linux/openat2.h>

namespace platform {

// Opens path below dir_fd with flags (O_NOFOLLOW and O_CLOEXEC always
// added). Returns the descriptor, or -1 with errno set. Safe to call from
// several threads at once.
int open_beneath(int dir_fd, const char* path, int flags);

namespace beneath {

// Test seam: the openat2 system call, which a unit test replaces to decide
// what it returns. Returns as the call does: a descriptor, or -1 with errno.
using openat2_function = int (*)(int dir_fd, const char* path,
                                 const open_how* how);
extern openat2_function openat2_call;

// The real call.
int system_openat2(int dir_fd, const char* path, const open_how* how);

// Test seam: forgets that the kernel said it has no openat2.
void forget_missing_openat2();

}  // namespace beneath

}  // namespace platform
