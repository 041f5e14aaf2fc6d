// A fresh private directory for one test, made with mkdtemp and removed,
// with everything in it, when the scratch_dir goes out of scope.
//
// Paths given to the helpers are relative to the directory; parent
// directories are not made on the fly. Every helper fails the test (with a
// GoogleTest assertion) when the file system refuses.
#pragma once

#include <ctime>
#include <set>
#include <string>
#include <string_view>

namespace test_support {

class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return root; }
  std::string path_of(std::string_view relative) const;

  void make_dir(std::string_view relative) const;
  void write_file(std::string_view relative, std::string_view bytes) const;
  std::string read_file(std::string_view relative) const;
  bool exists(std::string_view relative) const;  // without following links
  void remove(std::string_view relative) const;  // a file or an empty dir
  void set_mode(std::string_view relative, unsigned mode) const;
  void set_mtime(std::string_view relative, std::time_t when) const;
  // Copies a host file (a built program, say) into the directory, mode kept.
  void copy_in(const std::string& source, std::string_view relative) const;

 private:
  std::string root;  // absolute path of the directory
};

// The names in a directory, without "." and ".."; none when it can't be
// read.
std::set<std::string> entries(const std::string& path);

// Reads what is left of an open descriptor, and closes it.
std::string read_and_close(int fd);

// Seconds since the epoch for a local date and time, as mtimes are set.
std::time_t local_time(int year, int month, int day, int hour, int minute,
                       int second);

// The same for a date and time in UTC.
std::time_t utc_time(int year, int month, int day, int hour, int minute,
                     int second);

}  // namespace test_support
