#include "jex/walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "dosfs/image_tree.h"
#include "jex/descriptors.h"
#include "jex/directory.h"
#include "jex/fatal.h"
#include "jex/printable.h"
#include "platform/code_page.h"
#include "platform/descriptor_wait.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace jex {

std::uint64_t dirs_visited = 0;
std::uint64_t files_found = 0;
int walk_threads = 1;

namespace {

// How far readers may run ahead of what has been put (invariant 8): a
// thousand directories, or their entries, a few MiB at most; one directory
// larger than that is still read whole. Enough that while one large
// directory is read (and put) on one thread, the others read on through
// the rest of a tree of 100,000 files.
constexpr std::size_t max_dirs_ahead = 1024;
constexpr std::size_t max_entries_ahead = 1 << 17;
// The most image files' volumes held open ahead of their turn.
constexpr std::size_t max_volumes_ahead = 256;

struct walk_node {
  directory dir;
  // The place in walk order: the child numbers on the way from the start.
  // Directories compare in walk order as these compare, lexicographically.
  std::vector<std::uint32_t> order;
  // Under the pool's lock. abandoned: in a tree that will not be put (it
  // lies where a walked directory lies); a node being read when its tree
  // is abandoned is left to its reader, which abandons it once read.
  enum { waiting, reading, read, abandoned } state = waiting;
  bool abandon_when_read = false;
  bool opens_volume = false;      // an image file of a host directory, whose
                                  //   volume is opened when it is read
  bool volume_held = false;       // opens_volume, and its probe kept the volume
                                  //   and took its slot already
  bool read_with_parent = false;  // read by its parent's reader, straight
                                  //   after it (read_node), never waiting
  std::size_t entries = 0;        // files, subdirectories and passed entries
  std::vector<std::unique_ptr<walk_node>> children;  // one per subdirectory
                                                     //   entered, when read
};

struct by_walk_order {
  bool operator()(const walk_node* a, const walk_node* b) const {
    return a->order < b->order;
  }
};

// The walk of one tree. The lock guards the waiting set, every node's state
// and the counts ahead; a node's other fields belong to whoever took it
// until it is read, and to the writer after that.
struct walk_pool {
  int start_fd;
  const pattern_set* patterns;
  local_time_cache* times;  // shared by the readers
  std::mutex lock;
  std::condition_variable work;  // for readers: a directory to take, room
                                 //   to take one, or the end
  std::condition_variable done;  // for the writer: the directory it waits
                                 //   for was read, or one let go
  walk_node* awaited = nullptr;  // the one the writer waits for, if any
  // A reader waits for room ahead (the first waiting directory is there,
  // and no room): the writer wakes the readers once half the room is free
  // again, not at each directory it puts, so that each wake-up finds work
  // for all that wake (a wake-up costs milliseconds on a busy machine).
  bool room_wanted = false;
  std::set<walk_node*, by_walk_order> waiting;  // known, not yet taken
  std::size_t dirs_ahead = 0;                   // taken, not yet put
  std::size_t entries_ahead = 0;                // in those read, not yet put
  // Image files' volumes open: each holds a descriptor until its tree is
  // put. Readers open one ahead only while fewer than volume_budget are
  // open, so that the volumes read ahead never take the descriptors that
  // reading directories needs; the writer opens the one whose turn it is
  // whatever the count.
  std::size_t open_volumes = 0;
  std::size_t volume_budget = 0;
  std::size_t reading_abandoned = 0;  // nodes abandoned while being read
  bool ending = false;
  std::vector<pthread_t> readers;  // grows while the readers start
  std::size_t most_readers = 0;    // how many may start; set before any
};

walk_pool* pool = nullptr;  // the walk under way

// For each of the patterns' plain inclusions: whether a listed file matched
// it. On the writing thread only.
std::vector<bool> plain_listed;

void note_plain_matches(const pattern_set& patterns, const directory& dir) {
  for (std::size_t i : patterns.plain) {
    for (std::size_t f = 0; f < dir.files.size() && !plain_listed[i]; ++f) {
      plain_listed[i] =
          match_pattern(patterns.include[i].c_str(), dir.files[f].dos_name);
    }
  }
}

// Whether a node may be read ahead of its turn; under the lock.
bool room_ahead(const walk_node& node) {
  return pool->dirs_ahead < max_dirs_ahead &&
         pool->entries_ahead < max_entries_ahead &&
         (!node.opens_volume || node.volume_held ||
          pool->open_volumes < pool->volume_budget);
}

// The first waiting node, when it may be read ahead; under the lock.
walk_node* next_ahead() {
  if (pool->waiting.empty() || !room_ahead(**pool->waiting.begin())) {
    return nullptr;
  }
  return *pool->waiting.begin();
}

// Takes a waiting node to read; under the lock.
void take(walk_node& node) {
  pool->waiting.erase(&node);
  node.state = walk_node::reading;
  ++pool->dirs_ahead;
  if (node.opens_volume && !node.volume_held) {
    ++pool->open_volumes;
  }
}

// How much of a volume's tree a reader reads on at once, below a directory
// it took: a volume's directories cost far less to read than to hand from
// thread to thread, so they go in batches; a host directory is handed on
// at once, as its reading waits on the system.
constexpr std::size_t max_dirs_read_on = 32;
constexpr std::size_t max_entries_read_on = 4096;

struct read_on_budget {
  std::size_t dirs = 0;
  std::size_t entries = 0;
};

// Reads a taken node and makes its children, then reads on into the
// children on a volume while the budget lasts; without the lock.
void read_node(walk_node& node, read_on_budget& budget) {
  read_directory(node.dir, pool->start_fd, *pool->patterns, *pool->times);
  std::uint32_t number = 0;
  for (const subdirectory& sub : node.dir.subdirs) {
    if (sub.entered) {
      auto child = std::make_unique<walk_node>();
      child->dir = directory_below(node.dir, sub);
      child->opens_volume = sub.source == source_host_image;
      child->volume_held = child->opens_volume && sub.vol != nullptr;
      child->order.reserve(node.order.size() + 1);
      child->order = node.order;
      child->order.push_back(number++);
      node.children.push_back(std::move(child));
    }
  }
  node.entries =
      node.dir.files.size() + node.dir.subdirs.size() + node.dir.passed.size();
  budget.entries += node.entries;
  for (const auto& child : node.children) {
    if (child->dir.source != source_volume || budget.dirs >= max_dirs_read_on ||
        budget.entries >= max_entries_read_on) {
      continue;
    }
    ++budget.dirs;
    child->read_with_parent = true;
    read_node(*child, budget);
  }
}

void read_node(walk_node& node) {
  read_on_budget budget;
  read_node(node, budget);
}

void abandon(walk_node& node);

// Lets go of what was read with a node that is abandoned as it is
// published: none of it was counted ahead or waiting.
void let_go_unpublished(walk_node& node) {
  for (const auto& child : node.children) {
    if (child->read_with_parent) {
      let_go_unpublished(*child);
    } else {
      // Never waiting; the slot of a volume kept for it goes back.
      abandon(*child);
    }
  }
  node.state = walk_node::abandoned;
}

// Publishes a read node and those read with it: the children read with it
// are counted ahead and published in turn, the others wait. Returns how
// many now wait; under the lock.
std::size_t publish(walk_node& node) {
  node.state = walk_node::read;
  pool->entries_ahead += node.entries;
  std::size_t waiting = 0;
  for (const auto& child : node.children) {
    if (child->read_with_parent) {
      ++pool->dirs_ahead;
      waiting += publish(*child);
    } else {
      pool->waiting.insert(child.get());
      ++waiting;
    }
  }
  return waiting;
}

// Publishes a node that has been read; under the lock.
void finish(walk_node& node) {
  if (node.abandon_when_read) {
    let_go_unpublished(node);
    --pool->dirs_ahead;
    --pool->reading_abandoned;
    pool->work.notify_all();
    pool->done.notify_all();
    return;
  }
  // One reader woken for each new directory, as far as there are readers:
  // waking them all for each one only has them meet at the lock.
  std::size_t wake = std::min(publish(node), pool->most_readers);
  for (std::size_t i = 0; i < wake; ++i) {
    pool->work.notify_one();
  }
  // The writer only for the directory it waits for: the others it finds
  // read when their turn comes.
  if (pool->awaited == &node) {
    pool->done.notify_one();
  }
}

void reader_main() {
  std::unique_lock<std::mutex> guard(pool->lock);
  while (true) {
    walk_node* next = nullptr;
    pool->work.wait(guard, [&] {
      if (pool->ending || (next = next_ahead()) != nullptr) {
        return true;
      }
      pool->room_wanted = pool->room_wanted || !pool->waiting.empty();
      return false;
    });
    if (pool->ending) {
      return;
    }
    walk_node& node = *next;
    take(node);
    guard.unlock();
    read_node(node);
    guard.lock();
    finish(node);
  }
}

// Waits until the node has been read. When nobody has taken it, its turn
// has come and it is read here (invariant 7); while a reader has it, this
// thread reads the first waiting directory meanwhile, if there is room.
void await(walk_node& node) {
  std::unique_lock<std::mutex> guard(pool->lock);
  while (node.state != walk_node::read) {
    walk_node* next = nullptr;
    if (node.state == walk_node::waiting) {
      next = &node;
    } else {
      next = next_ahead();
    }
    if (next == nullptr) {
      pool->awaited = &node;
      pool->done.wait(guard);
      pool->awaited = nullptr;
      continue;
    }
    take(*next);
    guard.unlock();
    read_node(*next);
    guard.lock();
    finish(*next);
  }
}

// Abandons a node that has not been put and everything below it: what is
// waiting is never read, what has been read is let go; under the lock.
void abandon(walk_node& node) {
  if (node.opens_volume && node.state != walk_node::abandoned &&
      (node.state != walk_node::waiting || node.volume_held)) {
    --pool->open_volumes;
  }
  switch (node.state) {
  case walk_node::waiting:
    pool->waiting.erase(&node);
    node.state = walk_node::abandoned;
    break;
  case walk_node::reading:
    node.abandon_when_read = true;
    ++pool->reading_abandoned;
    break;
  case walk_node::read:
    node.state = walk_node::abandoned;
    --pool->dirs_ahead;
    pool->entries_ahead -= node.entries;
    for (const auto& child : node.children) {
      abandon(*child);
    }
    break;
  case walk_node::abandoned:
    break;
  }
}

// Lets go of everything below a node that is not walked further, once no
// reader reads any of it.
void drop_children(walk_node& node) {
  std::unique_lock<std::mutex> guard(pool->lock);
  for (const auto& child : node.children) {
    abandon(*child);
  }
  pool->work.notify_all();
  pool->done.wait(guard, [] { return pool->reading_abandoned == 0; });
  guard.unlock();
  node.children.clear();
}

// Reads a node again, on this thread, when it is its turn to be put: what
// was read of it, and everything below it, is let go first.
void read_again(walk_node& node) {
  drop_children(node);
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    pool->entries_ahead -= node.entries;
  }
  directory again;
  again.dos_path = std::move(node.dir.dos_path);
  again.source = source_volume;
  again.vol = std::move(node.dir.vol);
  again.entry = node.dir.entry;
  again.volume_root = node.dir.volume_root;
  again.walked = std::move(node.dir.walked);
  node.dir = std::move(again);
  read_node(node);
  std::lock_guard<std::mutex> guard(pool->lock);
  finish(node);
}

// The check of a directory on a volume against those put before it, made
// here, in walk order, so that it comes out the same on every run: true
// when its first unit is marked (it lies where one of them lies), and it
// is to be passed over with its tree. Otherwise its units are marked. A
// reader stopped it where it met a marked unit; when one that it read was
// marked since (by a directory before it in walk order that was read
// after it), it is read again, to stop where the walk's order says.
bool lies_where_walked(walk_node& node) {
  const dosfs::unit_marks& marks = *node.dir.walked->units;
  const dosfs::directory_units& units = node.dir.units;
  if (units.read.empty()) {
    return units.stopped && dosfs::is_marked(marks, units.stopped_at);
  }
  if (dosfs::is_marked(marks, units.read[0].first)) {
    return true;
  }
  bool marked_since = false;
  for (const dosfs::unit_run& run : units.read) {
    for (std::uint64_t unit = run.first;
         unit < std::uint64_t{run.first} + run.count && !marked_since; ++unit) {
      marked_since = dosfs::is_marked(marks, static_cast<std::uint32_t>(unit));
    }
  }
  if (marked_since) {
    read_again(node);
  }
  dosfs::mark_units(*node.dir.walked->units, node.dir.units);
  return false;
}

// Damage warnings said of one volume; past these, they are only counted,
// and said as one line when its tree has been put.
constexpr std::uint64_t max_damage_warnings = 8;

// Whether a damage warning of a volume may be said: the first few are; the
// rest are counted.
bool may_warn(walked_volume& v) {
  if (v.warnings < max_damage_warnings) {
    ++v.warnings;
    return true;
  }
  ++v.held_back;
  return false;
}

// Puts a node and then, in order, everything below it; each child is let
// go once its tree is put. A directory of a volume that lies where one put
// before lies is warned about and passed over, tree and all.
void put_tree(walk_node& node) {
  await(node);
  directory& dir = node.dir;
  std::shared_ptr<walked_volume> first_of_volume;
  if (dir.walked != nullptr && !dir.walked->entered) {
    dir.walked->entered = true;
    first_of_volume = dir.walked;
  }
  if (dir.volume_root && dir.vol != nullptr && !dir.vol->damage.empty() &&
      may_warn(*dir.walked)) {
    warn("%s: %s\n", platform::to_host_text(dir.dos_path).c_str(),
         dir.vol->damage.c_str());
  }
  bool looped = dir.walked != nullptr && lies_where_walked(node);
  if (looped) {
    if (may_warn(*dir.walked)) {
      warn(
          "%s: the directory lies where another one walked lies; passed "
          "over\n",
          platform::to_host_text(dir.dos_path).c_str());
    }
  } else {
    if (dir.walked != nullptr) {
      std::erase_if(dir.damage,
                    [&](const std::string&) { return !may_warn(*dir.walked); });
    }
    note_plain_matches(*pool->patterns, dir);
    put_directory_records(dir);
  }
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    --pool->dirs_ahead;
    pool->entries_ahead -= node.entries;
    if (pool->room_wanted && pool->dirs_ahead <= max_dirs_ahead / 2 &&
        pool->entries_ahead <= max_entries_ahead / 2) {
      pool->room_wanted = false;
      pool->work.notify_all();
    }
  }
  if (looped) {
    drop_children(node);
  } else {
    std::size_t next = 0;
    for (subdirectory& sub : dir.subdirs) {
      if (!sub.entered) {
        put_passed_subdirectory(dir, sub);
        continue;
      }
      put_tree(*node.children[next]);
      node.children[next++].reset();
    }
  }
  if (first_of_volume != nullptr && first_of_volume->held_back > 0) {
    warn("%s: ... and %llu more warnings of damage on this volume\n",
         platform::to_host_text(dir.dos_path).c_str(),
         static_cast<unsigned long long>(first_of_volume->held_back));
  }
  if (node.opens_volume) {
    std::lock_guard<std::mutex> guard(pool->lock);
    if (pool->open_volumes-- >= pool->volume_budget) {
      pool->work.notify_all();
    }
  }
}

void stop_readers() {
  if (pool == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    pool->ending = true;
    pool->work.notify_all();
  }
  platform::join_threads(pool->readers);
}

}  // namespace

bool take_volume_slot() {
  if (pool == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> guard(pool->lock);
  if (pool->open_volumes >= pool->volume_budget) {
    return false;
  }
  ++pool->open_volumes;
  return true;
}

int default_walk_threads() {
  return std::clamp(2 * platform::usable_processors(), 1, 8);
}

int walk_threads_from(const char* setting) {
  if (setting == nullptr || *setting == '\0') {
    return default_walk_threads();
  }
  int threads = 0;
  for (const char* p = setting; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || threads > max_walk_threads) {
      threads = 0;
      break;
    }
    threads = threads * 10 + (*p - '0');
  }
  if (threads < 1 || threads > max_walk_threads) {
    fatal(exit_parameter,
          "JEXTHREADS is `%s'; it must be a number of threads from 1 to %d\n",
          printable(setting).c_str(), max_walk_threads);
  }
  return threads;
}

void init_walk() {
  dirs_visited = 0;
  files_found = 0;
  plain_listed.clear();
}

std::vector<std::string> unmatched_plain_names(const pattern_set& patterns) {
  plain_listed.resize(patterns.include.size());
  std::vector<std::string> names;
  for (std::size_t i : patterns.plain) {
    if (!plain_listed[i]) {
      names.push_back(patterns.include[i]);
    }
  }
  return names;
}

void walk_from(directory start_dir, int start_fd, const pattern_set& patterns) {
  // A run that ends while the walk is under way (a listing that can't be
  // written) lets the readers finish first, so that no thread runs while
  // the program's statics go.
  static bool handler_registered = false;
  if (!handler_registered) {
    std::atexit(stop_readers);
    handler_registered = true;
  }
  plain_listed.resize(patterns.include.size());
  walk_pool walk;
  walk.start_fd = start_fd;
  walk.patterns = &patterns;
  auto times = std::make_unique<local_time_cache>();
  walk.times = times.get();
  // Two descriptors for each reader's directory (descriptors.h), a few for
  // what the run opens besides; volumes read ahead may have the rest.
  std::size_t reserved = 2 * static_cast<std::size_t>(walk_threads) + 4;
  std::size_t free = platform::descriptors_free(
      static_cast<unsigned>(reserved + max_volumes_ahead));
  walk.volume_budget = free > reserved ? std::min<std::size_t>(
                                             free - reserved, max_volumes_ahead)
                                       : 0;
  walk_node start;
  start.dir = std::move(start_dir);
  walk.waiting.insert(&start);
  walk.most_readers = static_cast<std::size_t>(walk_threads - 1);
  pool = &walk;
  // A thread the system won't start leaves the walk to those it did.
  platform::start_threads(walk_threads - 1, platform::small_stack_bytes,
                          reader_main, walk.readers);
  put_tree(start);
  stop_readers();
  pool = nullptr;
}

void walk_tree(int dir_fd, const std::string& dos_path,
               const pattern_set& patterns) {
  directory start;
  start.dos_path = dos_path;
  walk_from(std::move(start), dir_fd, patterns);
  close(dir_fd);
}

void walk_search(const search_root& root, const pattern_set& patterns) {
  std::size_t passed = 0;
  dosfs::dos_dir at = dosfs::walk_down(open_search_drive(root.drive), root.dirs,
                                       look_inside_images, O_RDONLY, &passed);
  if (!dosfs::reached(at)) {
    int error = errno;
    // The path as far as the name that failed, that name included.
    std::string path =
        dos_path_of(root.drive, std::span(root.dirs).first(passed + 1));
    if (classify_dir_error(error) == dir_vanished) {
      warn("there is no directory %s\n", platform::to_host_text(path).c_str());
    } else {
      directory_failed(path, error);
    }
    return;
  }
  std::string path = dos_path_of(root.drive, root.dirs);
  if (at.vol == nullptr) {
    walk_tree(at.fd, path, patterns);
    return;
  }
  directory start;
  start.dos_path = path;
  start.source = source_volume;
  start.vol = std::move(at.vol);
  start.entry = at.dir;
  start.volume_root = at.dir.name[0] == '\0';
  start.walked = new_walked_volume(*start.vol);
  walk_from(std::move(start), -1, patterns);
}

}  // namespace jex
