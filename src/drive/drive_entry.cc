#include "drive/drive_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/drives.h"

namespace drive {

namespace {

struct drive_slot {
  std::once_flag opened;
  drive_entry entry;
};

// The entries of one reading of the table.
struct drive_set {
  unsigned table_read;  // platform::table_reads when it was made
  drive_slot slots[platform::drive_count];
};

// The set in use, read without a lock; replaced, under set_lock, when the
// table has been read again. A thread that looks at the table after that
// may still be reading the old set's table_read, so no set is ever freed:
// what an old one kept open is closed (no thread uses its entries any
// more, (3)), and the rest stays, in sets.
std::atomic<drive_set*> in_use{nullptr};
std::mutex set_lock;
std::vector<std::unique_ptr<drive_set>> sets;  // under set_lock

const drive_entry unmapped_entry;

// Splits a drive's host path into an image file and a volume number:
// "hd.img" is volume 1 of hd.img, "hd.img@2" volume 2, when hd.img is a
// regular file. The number may have any number of digits; digits is the
// number as given, without its leading zeros, and number 0 when it is
// larger than 64 bits hold (more volumes than any disk has).
bool image_path_of(const std::string& root, std::string& path,
                   std::uint64_t& number, std::string& digits) {
  struct stat st;
  if (stat(root.c_str(), &st) == 0) {
    path = root;
    number = 1;
    return S_ISREG(st.st_mode);
  }
  std::size_t at = root.rfind('@');
  if (at == std::string::npos || at + 1 == root.size() ||
      root.find_first_not_of("0123456789", at + 1) != std::string::npos) {
    return false;
  }
  path = root.substr(0, at);
  digits = root.substr(
      std::min(root.find_first_not_of('0', at + 1), root.size() - 1));
  number = 0;
  for (char d : digits) {
    std::uint64_t digit = static_cast<std::uint64_t>(d - '0');
    if (number > (UINT64_MAX - digit) / 10) {
      number = 0;
      break;
    }
    number = number * 10 + digit;
  }
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The one function that opens what a letter stands for.
void open_entry(char letter, drive_entry& entry) {
  const char* root = platform::drive_root(letter);
  if (root == nullptr) {
    return;  // unmapped
  }
  std::string digits;
  entry.is_image = image_path_of(root, entry.image_path, entry.number, digits);
  if (entry.is_image && entry.number == 0 && digits != "0") {
    entry.kind = drive_kind::problem;
    entry.problem = "has no DOS volume " + digits;
    entry.error = ENOENT;
    return;
  }
  if (entry.is_image) {
    dosfs::found_volume found =
        dosfs::open_image(entry.image_path.c_str(), entry.number);
    entry.vol = found.vol;
    entry.kind =
        entry.vol != nullptr ? drive_kind::image_volume : drive_kind::problem;
    entry.problem = found.problem;
    entry.error = entry.vol != nullptr ? 0 : ENOENT;
    return;
  }
  entry.fd = platform::open_drive(letter);
  if (entry.fd < 0) {
    entry.error = errno;
    entry.kind = drive_kind::problem;
    entry.problem = std::string("can't be opened: ") + std::strerror(errno);
    return;
  }
  entry.kind = drive_kind::host_directory;
}

// Closes what an old set kept open, and lets its volumes go.
void retire(drive_set* set) {
  if (set == nullptr) {
    return;
  }
  for (drive_slot& slot : set->slots) {
    if (slot.entry.fd >= 0) {
      close(slot.entry.fd);
      slot.entry.fd = -1;
    }
    slot.entry.vol.reset();
  }
}

drive_set* current_set() {
  unsigned reading = platform::table_reading();
  drive_set* set = in_use.load(std::memory_order_acquire);
  if (set != nullptr && set->table_read == reading) {
    return set;
  }
  std::lock_guard<std::mutex> lock(set_lock);
  set = in_use.load(std::memory_order_acquire);
  if (set == nullptr || set->table_read != reading) {
    drive_set* fresh = sets.emplace_back(std::make_unique<drive_set>()).get();
    fresh->table_read = reading;
    in_use.store(fresh, std::memory_order_release);
    retire(set);
    set = fresh;
  }
  return set;
}

}  // namespace

const drive_entry& entry_of(char letter) {
  int index = platform::drive_index(letter);
  if (index < 0) {
    return unmapped_entry;
  }
  drive_slot& slot = current_set()->slots[index];
  std::call_once(slot.opened, open_entry, letter, std::ref(slot.entry));
  return slot.entry;
}

}  // namespace drive
