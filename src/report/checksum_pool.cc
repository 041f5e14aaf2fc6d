#include "report/checksum_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "index/name_list.h"
#include "platform/code_page.h"
#include "platform/descriptor_wait.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "report/file_crc.h"
#include "report/progress.h"
#include "report/runs.h"
#include "run_state/fatal.h"
#include "store/file_records.h"

namespace qorl::report {

unsigned checksum_threads = 0;

namespace {

// Candidates queued ahead of the report: enough that no worker waits for
// the main thread, few enough to cost little memory (96 bytes each).
constexpr std::uint64_t ring_size = 1024;

struct slot {
  char path[dos_path_size];  // the candidate's DOS path
  std::atomic<bool> done;    // read, whole or not: the fields below are
                             //   the reader's until it is set
  file_reading how;          // how the reading ended, once done
  bool no_memory;            // the heap refused the reader memory, so the
                             //   file was not read
  std::uint32_t crc;         // the checksum, once read whole
  std::string why;           // for no_checksum: why there is none
};

// The ring; slot i of the list's candidates is ring[i % ring_size].
slot ring[ring_size];

// Queued by the main thread, claimed by the workers, without the lock:
// workers take file after file at once, and would otherwise all meet at
// it. The lock is taken only to wait and to wake. A worker with nothing to
// claim counts itself idle under the lock before it looks at queued again,
// and the main thread looks at idle after it raises queued; the main
// thread sets awaited before it looks at a slot's done, and a worker looks
// at awaited after it sets done (all sequentially consistent): so a wake-up
// is never lost, and none is made where nobody waits.
std::mutex lock;
std::condition_variable work_ready;     // a slot queued, or stopping
std::condition_variable slot_done;      // the slot the main thread waits for
std::atomic<std::uint64_t> queued{0};   // candidates queued so far
std::atomic<std::uint64_t> claimed{0};  // candidates taken by a worker so far
std::atomic<std::uint64_t> awaited{0};  // the candidate the main thread
                                        //   waits for, + 1; 0 when none
std::atomic<int> idle{0};               // workers waiting for work
std::atomic<bool> stopping{false};

// The main thread's own.
bool running = false;
std::uint64_t reported = 0;  // candidates handed to the report so far
std::vector<pthread_t> workers;
// One per worker, and after them the main thread's own, when there was
// memory for it (the only one when no worker could be had). Filled before
// the workers start; each takes its own under the lock.
std::vector<read_buffer> buffers;
std::size_t buffers_taken = 0;  // under lock
std::size_t main_buffer = 0;    // the main thread's, if < buffers.size()
// A walk along level 0 that stops at candidates: the next node to look
// at, and whether it is in one run with the node before it.
struct candidate_walk {
  store::vaddr next;
  bool joins_previous;
};

candidate_walk from_list_start() {
  return {index::node_at(index::list_head)->forward[0], false};
}

// The next candidate of the walk, in list order; false at the list's end.
bool next_candidate(candidate_walk& walk, const index::name_node*& node,
                    store::vaddr& node_vaddr) {
  while (walk.next != index::list_end) {
    node_vaddr = walk.next;
    node = index::node_at(node_vaddr);
    walk.next = node->forward[0];
    bool joins_next =
        same_run(node, node_vaddr, index::node_at(walk.next), walk.next);
    bool candidate = walk.joins_previous || joins_next;
    walk.joins_previous = joins_next;
    if (candidate) {
      return true;
    }
  }
  return false;
}

// The walk ahead of the report, queueing.
candidate_walk ahead = {0, false};

// Bytes read by the workers so far, for the progress line, and the request
// to leave a file part way when the run is ending.
reading_signals signals;

// While the pool runs, memory refused to a worker is thrown to it, and it
// marks the slot (no_memory): the run then ends on the main thread when the
// report asks for that file, through the exit path, with the pool stopped
// first, never by exit from a worker while the main thread goes on.
// Memory refused to the main thread goes to the handler the program had.
thread_local bool on_worker = false;
std::new_handler handler_before = nullptr;

void pool_new_handler() {
  if (on_worker || handler_before == nullptr) {
    throw std::bad_alloc();
  }
  handler_before();
}

// Reads the slot's file into it through buffer; on any thread.
void read_slot(slot& s, read_buffer buffer) {
  std::uint32_t crc = 0;
  file_reading how = file_reading::stopped;
  bool no_memory = false;
  try {
    how = read_file_crc(s.path, buffer, crc, &signals, &s.why);
  } catch (const std::bad_alloc&) {
    no_memory = true;
  }
  s.crc = crc;
  s.how = how;
  s.no_memory = no_memory;
}

void work() {
  on_worker = true;
  read_buffer buffer;
  {
    std::lock_guard<std::mutex> held(lock);
    buffer = buffers[buffers_taken++];
  }
  while (!stopping.load()) {
    std::uint64_t mine = claimed.load();
    if (mine >= queued.load()) {
      std::unique_lock<std::mutex> held(lock);
      idle.fetch_add(1);
      work_ready.wait(held, [] {
        return stopping.load() || claimed.load() < queued.load();
      });
      idle.fetch_sub(1);
      continue;
    }
    if (!claimed.compare_exchange_weak(mine, mine + 1)) {
      continue;  // another worker took it
    }
    slot& s = ring[mine % ring_size];
    read_slot(s, buffer);
    s.done.store(true);
    if (awaited.load() == mine + 1) {
      std::lock_guard<std::mutex> held(lock);
      slot_done.notify_one();
    }
  }
}

// Queues candidates until the ring is full or the list ends.
void queue_ahead() {
  std::uint64_t end = queued.load();
  const index::name_node* node;
  store::vaddr v;
  while (end - reported < ring_size && next_candidate(ahead, node, v)) {
    slot& s = ring[end++ % ring_size];
    dos_path_of(node, v, s.path);
    s.done.store(false, std::memory_order_relaxed);
  }
  if (end != queued.load()) {
    queued.store(end);  // publishes the slots filled above
    if (idle.load() > 0) {
      std::lock_guard<std::mutex> held(lock);
      work_ready.notify_all();
    }
  }
}

unsigned pool_size() {
  unsigned count =
      checksum_threads != 0 ? checksum_threads : max_checksum_threads;
  // A worker holds a descriptor while it reads a file, and two for a
  // moment while it opens one: no more workers than the descriptors free
  // now let work at once, and never fewer than one.
  unsigned fit = platform::descriptors_free(2 * count) / 2;
  return fit < 1 ? 1 : fit < count ? fit : count;
}

// The candidates' count and bytes, for the progress line.
void count_candidates(std::uint64_t& files, std::uint64_t& bytes) {
  files = bytes = 0;
  candidate_walk walk = from_list_start();
  const index::name_node* node;
  store::vaddr v;
  while (next_candidate(walk, node, v)) {
    ++files;
    bytes += index::record_of_node(node, v)->size;
  }
}

// A fatal end while the pool runs (the heap refusing memory to the report,
// a bad address) goes through exit: the workers are stopped first, so that
// no worker goes on reading while exit takes the program down. Only the
// thread that started them can join them.
std::thread::id pool_owner;

void stop_at_exit() {
  if (std::this_thread::get_id() == pool_owner) {
    stop_checksums();
  }
}

}  // namespace

void start_checksums() {
  stop_checksums();
  // Registered after the pool's own statics were made, so it runs before
  // they are destroyed.
  static const bool stopped_at_exit = std::atexit(stop_at_exit) == 0;
  (void)stopped_at_exit;
  pool_owner = std::this_thread::get_id();
  // The code page that DOS paths are converted through is read here, on
  // the main thread, not by the first worker to open a file: a page the
  // heap had no room for ends the run as out of memory, not as a sound
  // file that "can't be opened".
  if (platform::current_code_page().out_of_memory) {
    out_of_memory();
  }
  queued = 0;
  claimed = 0;
  awaited = 0;
  reported = 0;
  stopping = false;
  signals.bytes.store(0, std::memory_order_relaxed);
  signals.stop.store(false, std::memory_order_relaxed);
  ahead = from_list_start();
  running = true;
  handler_before = std::set_new_handler(pool_new_handler);

  // As many workers as there are buffers and threads to be had, down to
  // none: then the main thread reads each file itself, with the first
  // buffer. Only without even that does the run end.
  unsigned wanted = pool_size();
  std::size_t size = read_buffer_request;
  buffers_taken = 0;
  while (buffers.size() < wanted + 1) {
    read_buffer buffer = take_read_buffer(size);
    if (buffer.size == 0) {
      break;
    }
    size = buffer.size;  // no worker asks for more than the first got
    buffers.push_back(buffer);
  }
  if (buffers.empty()) {
    stop_checksums();
    out_of_memory();
  }
  std::size_t started = static_cast<std::size_t>(platform::start_threads(
      static_cast<int>(std::min<std::size_t>(buffers.size(), wanted)),
      platform::small_stack_bytes, work, workers));
  main_buffer = started;
  {
    std::lock_guard<std::mutex> held(lock);
    for (std::size_t kept = started + 1; buffers.size() > kept;) {
      release_read_buffer(buffers.back());
      buffers.pop_back();
    }
  }
  if (progress_wanted()) {
    std::uint64_t files, bytes;
    count_candidates(files, bytes);
    start_progress(files, bytes);
  }
  queue_ahead();
}

namespace {

// Reads the first queued candidate that no worker took, on the main
// thread, while the one the report asks for is not done yet: so the report
// never waits for a worker that has not come round to taking the files
// queued for it (a worker woken on a busy machine may wait milliseconds to
// run). False when every one queued is taken, or the main thread has no
// buffer of its own.
bool read_one_ahead() {
  if (main_buffer >= buffers.size()) {
    return false;
  }
  std::uint64_t next = claimed.load();
  while (next < queued.load()) {
    if (claimed.compare_exchange_weak(next, next + 1)) {
      slot& s = ring[next % ring_size];
      read_slot(s, buffers[main_buffer]);
      s.done.store(true);
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint32_t next_checksum(bool* compared) {
  if (queued - reported <= ring_size / 2) {
    queue_ahead();
  }
  // The report asks only for candidates, which the walk ahead has queued.
  assert(reported < queued);
  slot& s = ring[reported % ring_size];
  while (!s.done.load() && read_one_ahead()) {
  }
  if (!s.done.load()) {
    std::unique_lock<std::mutex> held(lock);
    awaited.store(reported + 1);
    while (!s.done.load()) {
      slot_done.wait_for(held, progress_interval);
      held.unlock();
      show_progress(reported, signals.bytes.load(std::memory_order_relaxed));
      held.lock();
    }
    awaited.store(0);
  }
  ++reported;
  show_progress(reported, signals.bytes.load(std::memory_order_relaxed));
  if (s.no_memory) {
    stop_checksums();
    out_of_memory();
  }
  if (compared != nullptr) {
    *compared = true;
  }
  if (s.how == file_reading::no_checksum) {
    clear_progress_for_output();
    warn_no_checksum(s.path, s.why);
    if (compared != nullptr) {
      *compared = false;
      return 0;
    }
  }
  if (s.how != file_reading::whole) {
    char path[dos_path_size];
    std::memcpy(path, s.path, sizeof path);
    stop_checksums();
    unreadable_file(s.how, path);
  }
  return s.crc;
}

void stop_checksums() {
  if (!running) {
    return;
  }
  {
    std::lock_guard<std::mutex> held(lock);
    stopping = true;
    work_ready.notify_all();
  }
  signals.stop.store(true, std::memory_order_relaxed);
  platform::join_threads(workers);
  for (read_buffer& buffer : buffers) {
    release_read_buffer(buffer);
  }
  buffers.clear();
  std::set_new_handler(handler_before);
  clear_progress();
  running = false;
}

}  // namespace qorl::report
