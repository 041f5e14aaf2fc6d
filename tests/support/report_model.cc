/*
 * Works out the report qorl should print for a list of files, without running it. expected_report
 * drops the ignorable names, sorts the rest, cuts them into runs of equal neighbours and splits
 * each run into classes, which give both the lines and the counts for the summary. listing_of and
 * host_files_of turn such a list into a listing and into files on disk, so input and expectation
 * can come from the same data.
 */
#include "support/report_model.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "support/listing_builder.h"
#include "support/qorl_run.h"

namespace test_support {

namespace {

constexpr const char* ignorable_names[] = {
    "DESC.SDI",   "DESCRIPT.ION", "FILE_ID.DIZ", "MAKEFILE.",  "MAKEFILE.BAK",
    "READ.ME",    "README.",      "README.1ST",  "README.COM", "README.DOC",
    "README.EXE", "README.TXT",   "WHATS.NEW"};

// Writes the digits of value right to left, the last one at column end.
void put_digits(std::string& line, std::uint32_t value, int end) {
  // The digits are laid over what is there, so blanks or zeros already in the line become the
  // padding; 0 still writes one digit.
  do {
    line[static_cast<std::size_t>(end--)] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
}

// Names as 12 unsigned bytes, compared up to the first zero byte.
int compare_names(const std::string& a, const std::string& b) {
  // Zero padding makes a shorter name sort first, A before AB, and unsigned bytes put 0x80 and up
  // after ASCII.
  unsigned char x[12] = {}, y[12] = {};
  std::memcpy(x, a.data(), std::min<std::size_t>(a.size(), 12));
  std::memcpy(y, b.data(), std::min<std::size_t>(b.size(), 12));
  for (int i = 0; i < 12; ++i) {
    if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
    if (x[i] == 0) {
      break;
    }
  }
  return 0;
}

// Neighbours in one run: the same name, and with -i the same size.
bool same_run(const listed_file& a, const listed_file& b,
              const report_options& options) {
  // With -ii sizes must agree too, as files of different sizes can't have equal contents.
  return compare_names(a.name, b.name) == 0 &&
         (!(options.by_size || options.by_contents) || a.size == b.size);
}

}  // namespace

std::string listing_of(const std::vector<listed_file>& files) {
  listing_builder b;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A directory that comes back after another gets a second record: A, A, B, A makes three.
    if (i == 0 || files[i].dir != files[i - 1].dir) {
      b.dir(files[i].dir);
    }
    b.file(files[i].name, files[i].size, files[i].date, files[i].time);
  }
  return b.bytes;
}

std::vector<std::pair<std::string, std::string>> host_files_of(
    const std::vector<listed_file>& files) {
  std::vector<std::pair<std::string, std::string>> host;
  std::set<std::string> made;
  for (const listed_file& f : files) {
    std::string path = f.dir.substr(2);  // drop the "C:"
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path[0] == '/') {
      path.erase(0, 1);
    }
    // C:\A\B gives A/ and then A/B/, each parent before its child and only once over all files.
    // The root leaves an empty path and adds none.
    for (std::size_t end = 0; !path.empty() && end != std::string::npos;) {
      end = path.find('/', end + 1);
      std::string d = path.substr(0, end) + "/";
      if (made.insert(d).second) {
        host.emplace_back(d, "");
      }
    }
    host.emplace_back((path.empty() ? "" : path + "/") + f.name, f.contents);
  }
  return host;
}

std::string report_line(const listed_file& f, bool names_only) {
  std::string line(36, ' ');
  std::string name = f.name.substr(0, 12);
  name = name.substr(0, name.find('\0'));
  line.replace(0, name.size(), name);
  // The zeros here are the leading ones of day, year and minute: 10 March 1993 at 06:00 shows as
  // 3-10-93 and 6:00, and the year 2000 as 00.
  line.replace(23, 13, "-00-00  0:00 ");
  put_digits(line, f.size, 19);
  put_digits(line, (f.date >> 5) & 15, 22);
  put_digits(line, f.date & 31, 25);
  put_digits(line, ((f.date >> 9) + 80) % 100, 28);
  put_digits(line, f.time >> 11, 31);
  put_digits(line, (f.time >> 5) & 63, 34);
  if (names_only) {
    return line.substr(0, 12) + "\n";
  }
  return line + " " + f.dir + "\n";
}

std::string report_lines(const std::vector<listed_file>& files) {
  std::string out;
  for (const listed_file& f : files) {
    out += report_line(f, false);
  }
  return out;
}

// The case must match: README is ignorable, readme isn't.
bool ignorable(const std::string& name) {
  // A name without a dot stands for the entry with a closing dot.
  std::string as_entry = name;
  if (name.find('.') == std::string::npos) {
    as_entry += '.';
  }
  auto listed = [](const std::string& n) {
    return std::find(std::begin(ignorable_names), std::end(ignorable_names),
                     n) != std::end(ignorable_names);
  };
  return listed(name) || listed(as_entry);
}

std::string expected_report(const std::vector<listed_file>& files,
                            const report_options& options) {
  std::vector<listed_file> indexed;
  for (const listed_file& f : files) {
    if (!ignorable(f.name)) {
      indexed.push_back(f);
    }
  }
  // Size is a key only when runs depend on it, so that the files of one run end up side by side.
  // Files equal in all keys keep their listing order.
  std::stable_sort(
      indexed.begin(), indexed.end(),
      [&](const listed_file& a, const listed_file& b) {
        if (int c = compare_names(a.name, b.name); c != 0) {
          return c < 0;
        }
        if ((options.by_size || options.by_contents) && a.size != b.size) {
          return a.size < b.size;
        }
        return std::strcmp(a.dir.c_str(), b.dir.c_str()) < 0;
      });
  std::string out;
  unsigned long dup_names = 0, surplus = 0, unique = 0;
  for (std::size_t start = 0; start < indexed.size();) {
    std::size_t end = start + 1;
    while (end < indexed.size() &&
           same_run(indexed[end - 1], indexed[end], options)) {
      ++end;
    }
    // The run's classes, in the order of their first file: with -ii, the
    // files of equal contents; otherwise the whole run.
    std::vector<std::vector<const listed_file*>> classes;
    for (std::size_t i = start; i < end; ++i) {
      // Without -ii the first class takes every file of the run. With it, a class's first file
      // stands for the whole class.
      auto same = std::find_if(classes.begin(), classes.end(), [&](auto& c) {
        return !options.by_contents || c[0]->contents == indexed[i].contents;
      });
      if (same == classes.end()) {
        classes.push_back({&indexed[i]});
      } else {
        same->push_back(&indexed[i]);
      }
    }
    for (const auto& c : classes) {
      // Of three files with one name and size, two of them alike, -ii counts one duplicated name,
      // one extra file and one unique name.
      if (c.size() == 1) {
        ++unique;
        continue;
      }
      ++dup_names;
      surplus += c.size() - 1;
      // With quiet the lines go but the counts stay; names_only prints a class's name once.
      for (std::size_t i = 0; i < c.size() && !options.quiet; ++i) {
        out += report_line(*c[i], options.names_only);
        if (options.names_only) {
          break;
        }
      }
    }
    start = end;
  }
  return out + summary(dup_names, surplus, unique);
}

}  // namespace test_support
