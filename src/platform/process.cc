/*
 * Sets up standard descriptors, signals and the tie to a parent, and counts processors.
 * catch_ending_signals uses ending_signal_set twice: as the signals to catch and as the mask held
 * while the handler runs.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace platform {

void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is fd itself, since those below it are
    // open by now.
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig :
       {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
        SIGUSR2, SIGSTKFLT, SIGIO, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR}) {
    sigaddset(&set, sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    sigaddset(&set, sig);
  }
  return set;
}

void catch_ending_signals(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = ending_signal_set();
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction before;
    // The null action only queries, so an ignored signal is never touched.
    if (sigismember(&action.sa_mask, sig) == 1 &&
        sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      sigaction(sig, &action, nullptr);
    }
  }
}

void end_with_parent(int sig, pid_t parent) {
  // Tied first, checked second: the other way round, a parent ending between the two steps would
  // go unnoticed.
  prctl(PR_SET_PDEATHSIG, sig);
  if (getppid() != parent) {
    raise(sig);
  }
}

void end_by_signal(int sig) {
  // Reset first, so that the raised signal meets the default action and not the handler again.
  signal(sig, SIG_DFL);
  raise(sig);  // held back until the handler returns
}

int usable_processors() {
  cpu_set_t set;
  // The call fails where the kernel's mask is larger than cpu_set_t; one processor is then
  // assumed.
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return 1;
  }
  int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

}  // namespace platform
