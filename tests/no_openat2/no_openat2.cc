// A preload shim that makes syscall(SYS_openat2, ...) fail with EPERM, as a
// seccomp filter in a container refuses a call it does not know, so that
// the way both programs open a path without openat2 can be tested
// anywhere. Every other system call goes through.
#include <dlfcn.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdarg>

namespace {

using syscall_function = long (*)(long, ...);

}  // namespace

// glibc's syscall reads six arguments whatever the call takes; so does
// this one, to pass them on.
extern "C" long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& arg : a) {
    arg = va_arg(args, long);
  }
  va_end(args);
  if (number == SYS_openat2) {
    errno = EPERM;
    return -1;
  }
  auto real = reinterpret_cast<syscall_function>(dlsym(RTLD_NEXT, "syscall"));
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
