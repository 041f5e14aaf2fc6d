#include "report/checksum_pool.h"

#include <pthread.h>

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
  bool done;                 // read, whole or not
  file_reading how;          // how the reading ended, once done
  bool no_memory;            // the heap refused the reader memory, so the
                             //   file was not read
  std::uint32_t crc;         // the checksum, once read whole
  std::string why;           // for no_checksum: why there is none
};

// The ring; slot i of the list's candidates is ring[i % ring_size].
slot ring[ring_size];

// Written under lock: queued by the main thread, claimed by the workers.
std::mutex lock;
std::condition_variable work_ready;  // a slot queued, or stopping
std::condition_variable slot_done;   // the slot the main thread waits for
std::uint64_t queued = 0;            // candidates queued so far
std::uint64_t claimed = 0;           // candidates taken by a worker so far
std::uint64_t awaited = 0;  // the candidate the main thread waits for, + 1;
                            //   0 when it waits for none
bool stopping = false;

// The main thread's own.
bool running = false;
std::uint64_t reported = 0;  // candidates handed to the report so far
std::vector<pthread_t> workers;
// One per worker, the first of them the main thread's own when no worker
// could be had. Filled before the workers start; each takes its own under
// the lock.
std::vector<read_buffer> buffers;
std::size_t buffers_taken = 0;  // under lock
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
  std::unique_lock<std::mutex> held(lock);
  read_buffer buffer = buffers[buffers_taken++];
  while (true) {
    work_ready.wait(held, [] { return stopping || claimed < queued; });
    if (stopping) {
      return;
    }
    std::uint64_t mine = claimed++;
    slot& s = ring[mine % ring_size];
    held.unlock();
    read_slot(s, buffer);
    held.lock();
    s.done = true;
    if (awaited == mine + 1) {
      slot_done.notify_one();
    }
  }
}

// Queues candidates until the ring is full or the list ends.
void queue_ahead() {
  std::uint64_t end = queued;
  const index::name_node* node;
  store::vaddr v;
  while (end - reported < ring_size && next_candidate(ahead, node, v)) {
    slot& s = ring[end++ % ring_size];
    dos_path_of(node, v, s.path);
    s.done = false;
  }
  if (end != queued) {
    std::lock_guard<std::mutex> held(lock);
    queued = end;
    work_ready.notify_all();
  }
}

unsigned pool_size() {
  unsigned count = checksum_threads;
  if (count == 0) {
    count = static_cast<unsigned>(platform::usable_processors());
    count = count < max_checksum_threads ? count : max_checksum_threads;
  }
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
  queued = claimed = awaited = reported = 0;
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
  while (buffers.size() < wanted) {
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
  std::size_t started = static_cast<std::size_t>(
      platform::start_threads(static_cast<int>(buffers.size()),
                              platform::small_stack_bytes, work, workers));
  {
    std::lock_guard<std::mutex> held(lock);
    for (std::size_t kept = started > 0 ? started : 1; buffers.size() > kept;) {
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

std::uint32_t next_checksum(bool* compared) {
  if (queued - reported <= ring_size / 2) {
    queue_ahead();
  }
  // The report asks only for candidates, which the walk ahead has queued.
  assert(reported < queued);
  slot& s = ring[reported % ring_size];
  if (workers.empty()) {
    read_slot(s, buffers.front());
    s.done = true;
  } else {
    std::unique_lock<std::mutex> held(lock);
    while (!s.done) {
      awaited = reported + 1;
      slot_done.wait_for(held, progress_interval);
      held.unlock();
      show_progress(reported, signals.bytes.load(std::memory_order_relaxed));
      held.lock();
    }
    awaited = 0;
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
