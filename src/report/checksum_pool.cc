#include "report/checksum_pool.h"

#include <signal.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "index/name_list.h"
#include "platform/descriptor_wait.h"
#include "platform/process.h"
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
  std::uint32_t crc;         // the checksum, once read whole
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
std::vector<std::thread> workers;
std::vector<read_buffer> buffers;  // one per worker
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

void work(read_buffer buffer) {
  std::unique_lock<std::mutex> held(lock);
  while (true) {
    work_ready.wait(held, [] { return stopping || claimed < queued; });
    if (stopping) {
      return;
    }
    std::uint64_t mine = claimed++;
    slot& s = ring[mine % ring_size];
    held.unlock();
    std::uint32_t crc = 0;
    file_reading how = read_file_crc(s.path, buffer, crc, &signals);
    held.lock();
    s.crc = crc;
    s.how = how;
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

// Starts a worker with its buffer, its ending signals blocked so that they
// reach the main thread, which knows how to end the run. False when the
// thread can't be had.
bool start_worker(read_buffer buffer) {
  sigset_t blocked = platform::ending_signal_set(), before;
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  bool started = true;
  try {
    workers.emplace_back(work, buffer);
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

// A fatal end while the pool runs (the heap refusing memory to the report,
// a bad address) goes through exit: the workers are stopped first, so that
// no joinable thread meets its destructor and no worker goes on reading
// while exit takes the program down. Only the thread that started them
// can join them.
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
  queued = claimed = awaited = reported = 0;
  stopping = false;
  signals.bytes.store(0, std::memory_order_relaxed);
  signals.stop.store(false, std::memory_order_relaxed);
  ahead = from_list_start();
  running = true;

  unsigned wanted = pool_size();
  std::size_t size = read_buffer_request;
  for (unsigned i = 0; i < wanted; ++i) {
    read_buffer buffer = take_read_buffer(size);
    if (buffer.size == 0) {
      break;
    }
    size = buffer.size;  // no worker asks for more than the first got
    if (!start_worker(buffer)) {
      release_read_buffer(buffer);
      break;
    }
    buffers.push_back(buffer);
  }
  if (workers.empty()) {
    stop_checksums();
    out_of_memory();
  }
  if (progress_wanted()) {
    std::uint64_t files, bytes;
    count_candidates(files, bytes);
    start_progress(files, bytes);
  }
  queue_ahead();
}

std::uint32_t next_checksum() {
  if (queued - reported <= ring_size / 2) {
    queue_ahead();
  }
  // The report asks only for candidates, which the walk ahead has queued.
  assert(reported < queued);
  slot& s = ring[reported % ring_size];
  {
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
  for (std::thread& worker : workers) {
    worker.join();
  }
  workers.clear();
  for (read_buffer& buffer : buffers) {
    release_read_buffer(buffer);
  }
  buffers.clear();
  clear_progress();
  running = false;
}

}  // namespace qorl::report
