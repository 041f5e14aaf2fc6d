#include "report/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "drive/dos_path.h"
#include "platform/code_page.h"
#include "platform/dos_lookup.h"
#include "platform/process.h"
#include "report/by_disk.h"
#include "report/records.h"
#include "run_state/fatal.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"

namespace qorl::report {

namespace {

// Made with new and never destroyed: exit must not meet a joinable thread.
std::vector<std::thread>& readers = *new std::vector<std::thread>;
std::atomic<bool> stopping{false};
std::atomic<store::dir_ref> next_dir{1};
std::thread::id readers_owner;
bool started = false;

thread_local bool on_reader = false;
std::new_handler handler_before = nullptr;

// Memory refused to a reader is thrown to it (3); to the main thread, it
// goes to the handler the program had.
void reader_new_handler() {
  if (on_reader || handler_before == nullptr) {
    throw std::bad_alloc();
  }
  handler_before();
}

bool room_left(store::dir_ref dir) {
  return dir <= read_ahead_dirs &&
         platform::dos_names_kept_bytes() < platform::kept_names_bytes / 2;
}

// Takes the published records one by one, each once among the threads;
// waits a little, longer each time, while the reading thread is behind.
void read_ahead() {
  on_reader = true;
  auto pause = std::chrono::microseconds(50);
  try {
    while (!stopping.load(std::memory_order_acquire)) {
      store::dir_ref dir = next_dir.load(std::memory_order_relaxed);
      if (!room_left(dir)) {
        return;
      }
      if (dir > store::dirs_published()) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
        continue;
      }
      if (next_dir.compare_exchange_weak(dir, dir + 1,
                                         std::memory_order_relaxed)) {
        drive::locate_dos_directory(store::published_dir_path(dir));
        pause = std::chrono::microseconds(50);
      }
    }
  } catch (const std::bad_alloc&) {
    // (3): the report reads what is left.
  }
}

void stop_at_exit() {
  if (std::this_thread::get_id() == readers_owner) {
    stop_reading_ahead();
  }
}

}  // namespace

void start_reading_ahead() {
  bool host_paths =
      (format != report_format::dos && run_state::options.q == 0) || by_disk;
  int processors = platform::usable_processors();
  if (!host_paths || processors < 2) {
    return;
  }
  // Read here, on the main thread, as the checksum pool reads it: a page
  // the heap had no room for ends the run as out of memory.
  if (platform::current_code_page().out_of_memory) {
    out_of_memory();
  }
  static const bool stopped_at_exit = std::atexit(stop_at_exit) == 0;
  (void)stopped_at_exit;
  readers_owner = std::this_thread::get_id();
  stopping.store(false, std::memory_order_relaxed);
  next_dir.store(1, std::memory_order_relaxed);
  platform::keep_dos_names_of(read_ahead_dirs);
  handler_before = std::set_new_handler(reader_new_handler);
  started = true;
  unsigned threads =
      std::min(static_cast<unsigned>(processors - 1), max_read_ahead_threads);
  for (unsigned t = 0; t < threads; ++t) {
    try {
      readers.emplace_back(read_ahead);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: fewer do it
    }
  }
}

void stop_reading_ahead() {
  if (!started) {
    return;
  }
  stopping.store(true, std::memory_order_release);
  for (std::thread& reader : readers) {
    reader.join();
  }
  readers.clear();
  std::set_new_handler(handler_before);
  handler_before = nullptr;
  started = false;
}

}  // namespace qorl::report
