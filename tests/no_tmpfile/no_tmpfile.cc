// A preload shim that makes open() refuse O_TMPFILE with EOPNOTSUPP, as on
// a file system without unnamed files (NFS, vfat, some FUSE), so that
// jex's fallback to a named temporary file can be tested anywhere.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using open_function = int (*)(const char*, int, ...);

int refuse_or_open(const char* name, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  auto real = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, name));
  return real(path, flags, mode);
}

mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(args, int))
             : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  return refuse_or_open("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  return refuse_or_open("open64", path, flags, mode);
}
