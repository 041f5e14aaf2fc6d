#include "platform/threads.h"

#include <link.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <climits>

#include "platform/process.h"

namespace platform {

int threads_allowed = INT_MAX;

namespace {

// What glibc keeps at the top of a thread's stack beside the modules' TLS:
// the thread's descriptor and the static TLS surplus, a few KiB; rounded
// up.
constexpr std::size_t thread_descriptor_allowance = 16 * 1024;

int add_tls_size(dl_phdr_info* info, std::size_t, void* total) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_TLS) {
      *static_cast<std::size_t*>(total) +=
          header.p_memsz + (header.p_align > 0 ? header.p_align : 1);
    }
  }
  return 0;
}

// The static TLS of the modules loaded now, which glibc takes out of every
// thread's stack: a little for the programs themselves, but about 800 KiB
// under ThreadSanitizer, which would leave no stack at all.
std::size_t static_tls_size() {
  std::size_t total = 0;
  dl_iterate_phdr(add_tls_size, &total);
  return total;
}

// Under an address-space limit, the arena glibc's malloc gives each new
// thread (64 MiB of address space reserved, however little is used) costs
// far more than its stack: one such arena can leave the run too little to
// go on, where one thread would have done. The threads then share the one
// heap; without a limit, each keeps its own, which is faster.
void share_one_heap_when_limited() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    mallopt(M_ARENA_MAX, 1);
  }
}

void* run_body(void* body) {
  // A function pointer passed through pthread's one argument, as POSIX
  // allows.
  reinterpret_cast<void (*)()>(body)();
  return nullptr;
}

}  // namespace

int start_threads(int wanted, std::size_t stack_bytes, void (*body)(),
                  std::vector<pthread_t>& threads) {
  if (wanted > threads_allowed) {
    wanted = threads_allowed;
  }
  pthread_attr_t attr;
  if (wanted <= 0 || pthread_attr_init(&attr) != 0) {
    return 0;
  }
  int started = 0;
  if (pthread_attr_setstacksize(&attr, stack_bytes + static_tls_size() +
                                           thread_descriptor_allowance) == 0) {
    // Room first, so that no thread runs that threads can't hold.
    threads.reserve(threads.size() + static_cast<std::size_t>(wanted));
    share_one_heap_when_limited();
    sigset_t ending = ending_signal_set(), before;
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    for (; started < wanted; ++started) {
      pthread_t id;
      if (pthread_create(&id, &attr, run_body, reinterpret_cast<void*>(body)) !=
          0) {
        break;
      }
      threads.push_back(id);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  pthread_attr_destroy(&attr);
  return started;
}

void join_threads(std::vector<pthread_t>& threads) {
  for (pthread_t id : threads) {
    pthread_join(id, nullptr);
  }
  threads.clear();
}

}  // namespace platform
