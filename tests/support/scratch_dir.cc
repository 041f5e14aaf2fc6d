/*
 * Makes a private directory for a test, gives the test small file helpers that report a refusal as
 * a test failure, and deletes the tree when the object dies. A directory made here is also put on
 * a process-wide list with the pid of its maker; the destructor takes it off, and an exit handler
 * removes what is still listed for its own process. When mkdtemp fails, root stays empty and the
 * destructor does nothing.
 */
#include "support/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "gtest/gtest.h"

namespace test_support {

namespace {

// The removal takes two walks: the first gives every directory back its
// owner's bits (a test may have taken them away), the second, depth first,
// removes the entries.
int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
  // FTW_DP is a directory reported after its entries, the point at which rmdir can succeed.
  if (type == FTW_DP) {
    ::rmdir(path);
  } else {
    ::unlink(path);
  }
  // Zero keeps nftw going, so one entry that can't be removed doesn't stop the others from being
  // tried.
  return 0;
}

int open_up(const char* path, const struct stat* st, int type, struct FTW*) {
  // The owner's bits are added and the other permission bits kept: 0555 becomes 0755.
  if (type == FTW_D || type == FTW_DNR) {
    ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
  }
  return 0;
}

// FTW_PHYS keeps both walks from following symbolic links, so a link is removed but its target is
// not walked. The root gets its bits back first, since nftw has to list it.
void remove_tree(const std::string& root) {
  ::chmod(root.c_str(), S_IRWXU);
  ::nftw(root.c_str(), open_up, 16, FTW_PHYS);
  ::nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The directories not yet removed, with the process that made each. A
// death test's child ends through exit(), past every destructor: an exit
// handler removes what that process made (never a parent's directory).
struct live_dir {
  std::string root;
  pid_t owner;
};

std::vector<live_dir>& live_dirs() {
  // Never deleted, so the exit handler can use the list whatever has been destroyed before it
  // runs.
  static auto* dirs = new std::vector<live_dir>;  // alive until exit
  return *dirs;
}

void remove_live_dirs() {
  for (const live_dir& d : live_dirs()) {
    if (d.owner == ::getpid()) {
      remove_tree(d.root);
    }
  }
}

std::string temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; taken as it is, it would put the directory directly under /.
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

scratch_dir::scratch_dir() {
  std::string pattern = temp_root() + "/qorl-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable copy with a closing null.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    return;
  }
  root = buffer.data();
  // A static local, so the handler is registered once, with the first directory, however many
  // follow.
  static bool handler_set = std::atexit(remove_live_dirs) == 0;
  (void)handler_set;
  live_dirs().push_back({root, ::getpid()});
}

scratch_dir::~scratch_dir() {
  if (root.empty()) {
    return;
  }
  remove_tree(root);
  std::vector<live_dir>& dirs = live_dirs();
  // Taken off the list so that the exit handler does not walk this path again.
  for (auto d = dirs.begin(); d != dirs.end(); ++d) {
    if (d->root == root) {
      dirs.erase(d);
      break;
    }
  }
}

// Being a set, the result doesn't depend on the order in which readdir gives the names.
std::set<std::string> entries(const std::string& path) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") {
        names.insert(name);
      }
    }
    ::closedir(d);
  }
  return names;
}

std::string scratch_dir::path_of(std::string_view relative) const {
  return root + "/" + std::string(relative);
}

void scratch_dir::make_dir(std::string_view relative) const {
  std::string p = path_of(relative);
  if (::mkdir(p.c_str(), 0755) != 0) {
    ADD_FAILURE() << "mkdir " << p << ": " << std::strerror(errno);
  }
}

void scratch_dir::write_file(std::string_view relative,
                             std::string_view bytes) const {
  std::string p = path_of(relative);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  out.close();
  if (!out) {
    ADD_FAILURE() << "can't write " << p;
  }
}

std::string scratch_dir::read_file(std::string_view relative) const {
  std::string p = path_of(relative);
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    // This doesn't end the test: the caller gets an empty string and goes on.
    ADD_FAILURE() << "can't read " << p;
    return "";
  }
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

bool scratch_dir::exists(std::string_view relative) const {
  // A dangling link counts as existing, and an lstat that fails for whatever reason counts as
  // absent.
  struct stat st;
  return ::lstat(path_of(relative).c_str(), &st) == 0;
}

void scratch_dir::remove(std::string_view relative) const {
  std::string p = path_of(relative);
  if (::remove(p.c_str()) != 0) {
    ADD_FAILURE() << "remove " << p << ": " << std::strerror(errno);
  }
}

void scratch_dir::set_mode(std::string_view relative, unsigned mode) const {
  std::string p = path_of(relative);
  if (::chmod(p.c_str(), static_cast<mode_t>(mode)) != 0) {
    ADD_FAILURE() << "chmod " << p << ": " << std::strerror(errno);
  }
}

void scratch_dir::set_mtime(std::string_view relative, std::time_t when) const {
  std::string p = path_of(relative);
  struct timespec times[2];
  // The first entry is the access time, the second the modification time; both get the same
  // second.
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    ADD_FAILURE() << "utimensat " << p << ": " << std::strerror(errno);
  }
}

void scratch_dir::copy_in(const std::string& source,
                          std::string_view relative) const {
  std::string p = path_of(relative);
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) {
    ADD_FAILURE() << "stat " << source << ": " << std::strerror(errno);
    return;
  }
  std::ifstream in(source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  // The mode comes after the bytes, so a source without write permission, 0555 say, can be copied
  // too.
  write_file(relative, bytes);
  set_mode(relative, st.st_mode & 07777);
}

namespace {

// struct tm counts years from 1900 and months from 0: March 2022 is tm_year 122, tm_mon 2. A
// tm_isdst of -1 leaves it to mktime to find out whether summer time applies.
std::tm broken_down(int year, int month, int day, int hour, int minute,
                    int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

}  // namespace

// Blocks until end of file or an error; the caller must not use fd afterwards.
std::string read_and_close(int fd) {
  std::string bytes;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::time_t local_time(int year, int month, int day, int hour, int minute,
                       int second) {
  std::tm t = broken_down(year, month, day, hour, minute, second);
  return std::mktime(&t);
}

std::time_t utc_time(int year, int month, int day, int hour, int minute,
                     int second) {
  std::tm t = broken_down(year, month, day, hour, minute, second);
  return timegm(&t);
}

}  // namespace test_support
