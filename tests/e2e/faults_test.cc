// Faults from outside: the heap refusing memory, read errors, files that
// vanish or can't be read, the file-finder killed or unable to write (ends
// by signal are in qorl_signal_test.cc). Each must end the way the program
// defines, with its message and status, and leave no temporary file behind.
//
// Where a real fault can be arranged, the real programs run end to end: a
// data-size limit on qorl, the kernel's read error on /proc/self/mem, an
// unprivileged user, a file size limit and a full tmpfs for jex.
// Where only a seam can make the fault, qorl's core runs in this process:
// the heap through platform::heap_refuse_above, and a read error part way
// through a file through this file's own drive::open_dos_file, which
// replaces the platform's (dos_path.cc is then not linked in): it opens the
// host file a case names and can fail its reads after a chosen count of
// bytes, which no file system does on demand.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "drive/dos_path.h"
#include "gtest/gtest.h"
#include "index/name_list.h"
#include "listing/reader.h"
#include "platform/memory.h"
#include "report/duplicates.h"
#include "report/file_crc.h"
#include "run/start_run.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/page_table.h"
#include "support/crc32_bitwise.h"
#include "support/fake_finder.h"
#include "support/listing_builder.h"
#include "support/qorl_run.h"
#include "support/run_program.h"
#include "support/sanitizers.h"
#include "support/scratch_dir.h"

// The test's opening of a file by DOS path: whatever the path, the host
// file read_fault::host_file, whose reads fail with EIO once
// read_fault::fail_after bytes have been read (never when negative).
//
// The failing reads are the kernel's own: the first fail_after bytes of the
// file are laid in a file mapping that ends at a page boundary, at the end
// of the mapped file, and read through /proc/self/mem from there; the page
// after them lies past the end of the mapped file, and reading it fails
// with EIO.
namespace read_fault {

std::string host_file;
long fail_after = -1;
std::mutex opened_lock;
std::vector<std::string> opened;  // the DOS paths asked for

std::string contents_of(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return bytes;
  }
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.append(chunk, n);
  }
  std::fclose(file);
  return bytes;
}

int open_failing_after(const std::string& bytes, std::size_t count) {
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t mapped = (count + page - 1) / page * page;
  // A name of its own for each call: the checksum threads open files at
  // once, and one call's O_TRUNC must never cut another's mapped file.
  static std::atomic<unsigned> calls{0};
  std::string backing = host_file + ".mapped" + std::to_string(calls++);
  int backing_fd = ::open(backing.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (backing_fd < 0) {
    return -1;
  }
  ::unlink(backing.c_str());
  void* base = MAP_FAILED;
  if (ftruncate(backing_fd, static_cast<off_t>(mapped)) == 0) {
    base = mmap(nullptr, mapped + page, PROT_READ | PROT_WRITE, MAP_SHARED,
                backing_fd, 0);
  }
  ::close(backing_fd);
  if (base == MAP_FAILED) {
    return -1;
  }
  // The mapping stays until the process ends: the descriptor reads it.
  char* start = static_cast<char*>(base) + mapped - count;
  std::memcpy(start, bytes.data(), std::min(count, bytes.size()));
  int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (fd >= 0 &&
      lseek(fd, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(start)),
            SEEK_SET) < 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace read_fault

drive::dos_file drive::open_dos_file(const char* dos_path) {
  {
    std::lock_guard<std::mutex> lock(read_fault::opened_lock);
    read_fault::opened.push_back(dos_path);
  }
  dos_file file;
  if (read_fault::fail_after < 0) {
    file.fd = ::open(read_fault::host_file.c_str(), O_RDONLY | O_CLOEXEC);
    return file;
  }
  file.fd = read_fault::open_failing_after(
      read_fault::contents_of(read_fault::host_file),
      static_cast<std::size_t>(read_fault::fail_after));
  return file;
}

// dos_path.cc's other functions, which the records of --format and
// --by-disk call: these runs ask for neither.
drive::dos_location drive::locate_dos_path(const char*, dos_target) {
  return {};
}

void drive::locate_dos_directories(const std::vector<std::string>&) {}

void drive::locate_dos_directory(const std::string&) {}

drive::dos_dir_place drive::locate_dos_dir_place(const char*) {
  return {};
}

drive::dos_location drive::locate_dos_file_in(dos_dir_place, const char*) {
  return {};
}

namespace {

using namespace qorl;
using test_support::banner;
using test_support::dos_date;
using test_support::dos_time;
using test_support::listing_builder;
using test_support::program_result;
using test_support::run_options;
using test_support::scratch_dir;

const std::uint16_t date_1993 = dos_date(1993, 3, 10);
const std::uint16_t six_am = dos_time(6, 0, 0);
constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

// ---- In process: qorl's core with the heap's and the reads' seams ----

// A fresh run with the -i count given. Report lines are off (-q): the
// cases look at counts, messages and checksums.
void start_index(unsigned i_count) {
  run::start_run({.i = i_count, .q = 1});
}

// Reads a listing into the store and the name list, as a run does after
// the file-finder has ended.
void read_into_index(const std::string& bytes) {
  std::FILE* file =
      fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  ASSERT_NE(nullptr, file);
  listing::read_listing(file);
  std::fclose(file);
}

class InProcess : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    read_fault::host_file = dir.path_of("BIG.DAT");
    read_fault::fail_after = -1;
    read_fault::opened.clear();
    start_index(0);
  }
  void TearDown() override {
    platform::heap_refuse_above = no_limit;
    store::release_pages();
    store::release_dir_records();
  }

  // Contents of the host file: 70001 bytes that are not all alike.
  std::string write_big_file() {
    std::string bytes(70001, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    dir.write_file("BIG.DAT", bytes);
    return bytes;
  }

  // The host file, listed as BIG.DAT in C:\A and C:\B, read with -ii.
  void index_two_copies_with_checksums() {
    write_big_file();
    listing_builder b;
    b.dir("C:\\A")
        .file("BIG.DAT", 70001, date_1993, six_am)
        .dir("C:\\B")
        .file("BIG.DAT", 70001, date_1993, six_am);
    start_index(2);
    read_into_index(b.bytes);
  }

  scratch_dir dir;
};

// A path of the given length for a directory record.
std::string path_of_length(std::size_t length) {
  return "C:\\" + std::string(length - 3, 'P');
}

TEST_F(InProcess, HeapRefusingADirectoryChunkEndsWithTheCountsRead) {
  // The first directories fit the reader's 84-byte static area; the one
  // that needs the first 1024-byte chunk meets the refusal.
  listing_builder first;
  first.dir("C:\\A");  // 4 bytes and the terminator, even: 6 of the 84
  listing_builder more;
  for (int i = 0; i < 4; ++i) {
    more.dir(path_of_length(21));  // 22 bytes each: three fit in the rest
  }
  EXPECT_EXIT(
      {
        read_into_index(first.bytes);
        platform::heap_refuse_above = 1000;
        read_into_index(more.bytes);
      },
      testing::ExitedWithCode(255),
      "^Sorry, out of memory!!!\r\nProcessed 5 directories, 0 files\\.\n$");
}

TEST_F(InProcess, HeapRefusingTheDirectoryTableEndsAtTheFirstDirectory) {
  listing_builder b;
  b.dir("C:\\A").file("X.COM", 1, date_1993, six_am);
  EXPECT_EXIT(
      {
        platform::heap_refuse_above = 16;
        read_into_index(b.bytes);
      },
      testing::ExitedWithCode(255),
      "^Sorry, out of memory!!!\r\nProcessed 1 directories, 0 files\\.\n$");
}

const index::name_node* first_node(store::vaddr* address) {
  *address = index::node_at(index::list_head)->forward[0];
  return index::node_at(*address);
}

TEST_F(InProcess, ChecksumBufferShrinksToWhatTheHeapGrantsAndStaysRight) {
  std::string contents = write_big_file();
  listing_builder b;
  b.dir("C:").file("BIG.DAT", 70001, date_1993, six_am);
  start_index(2);
  read_into_index(b.bytes);
  store::vaddr address;
  const index::name_node* node = first_node(&address);
  ASSERT_EQ(0, std::memcmp(node->name, "BIG.DAT", 8));
  // The buffer asked for: 32768, then a quarter while refused, down to 2.
  for (std::size_t limit :
       {no_limit, std::size_t{32768}, std::size_t{32767}, std::size_t{8192},
        std::size_t{2047}, std::size_t{512}, std::size_t{100}, std::size_t{8},
        std::size_t{7}, std::size_t{2}}) {
    SCOPED_TRACE("heap grants at most " + std::to_string(limit));
    platform::heap_refuse_above = limit;
    EXPECT_EQ(test_support::crc32_bitwise(contents),
              report::file_crc(node, address));
  }
  EXPECT_EQ("C:\\BIG.DAT", read_fault::opened.back());
}

TEST_F(InProcess, NoChecksumBufferAtAllIsOutOfMemory) {
  write_big_file();
  listing_builder b;
  b.dir("C:")
      .file("BIG.DAT", 70001, date_1993, six_am)
      .file("BIG.DAT", 70001, date_1993, six_am);
  start_index(2);
  read_into_index(b.bytes);
  EXPECT_EXIT(
      {
        platform::heap_refuse_above = 1;
        report::report_duplicates();
      },
      testing::ExitedWithCode(255),
      "^Sorry, out of memory!!!\r\nProcessed 1 directories, 2 files\\.\n$");
}

class ReadErrorPartWay : public InProcess,
                         public testing::WithParamInterface<long> {};

TEST_P(ReadErrorPartWay, EndsTheRunInsteadOfAChecksumOfWhatWasRead) {
  index_two_copies_with_checksums();
  read_fault::fail_after = GetParam();
  EXPECT_EXIT(report::report_duplicates(), testing::ExitedWithCode(255),
              "^Can't read input file:C:\\\\A\\\\BIG\\.DAT\n$");
}

// Bytes read before the error: none, one, one buffer's worth, part way
// into the second buffer, all but the last byte.
INSTANTIATE_TEST_SUITE_P(Offsets, ReadErrorPartWay,
                         testing::Values(0, 1, 32768, 40000, 70000));

TEST_F(InProcess, WithoutAReadErrorTheSameFilesAreOneGroup) {
  index_two_copies_with_checksums();
  report::report_duplicates();
  EXPECT_EQ(1u, run_state::stats.dup_names);
  EXPECT_EQ(1u, run_state::stats.surplus_copies);
  // Each file once; several threads may open them in either order.
  std::sort(read_fault::opened.begin(), read_fault::opened.end());
  EXPECT_EQ((std::vector<std::string>{"C:\\A\\BIG.DAT", "C:\\B\\BIG.DAT"}),
            read_fault::opened);
}

// ---- End to end: the real qorl, with the fake finder or the real jex ----

// A scratch directory with a finder installed in bin/ and qorl run there
// with only bin/ on PATH.
run_options in_dir(const scratch_dir& dir) {
  run_options options;
  options.cwd = dir.path();
  options.argv0 = "qorl";
  options.path_dirs = {dir.path_of("bin")};
  return options;
}

std::string cant_open(const std::string& path) {
  return std::string(banner) + "Can't open input file:" + path + "\n";
}

TEST(QorlFaults, HeapRefusedUnderADataLimitEndsWithTheCountsRead) {
#ifdef QORL_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer maps its shadow memory at start-up, "
                  "which a data limit forbids; the in-process cases cover "
                  "the refusal in this build";
#else
  scratch_dir dir;
  // Directories only, 200,000 of them: about 16 MB of directory records,
  // twice the limit.
  listing_builder b;
  for (int i = 0; i < 200000; ++i) {
    b.dir(path_of_length(60));
  }
  test_support::install_fake_finder(dir, FAKE_JEX_BINARY, {"copy"}, b.bytes);
  program_result r = test_support::run_program(
      "/usr/bin/prlimit", {"--data=8388608", test_support::qorl_binary()},
      in_dir(dir));
  EXPECT_EQ(255, r.status);
  const std::string start =
      std::string(banner) + "Sorry, out of memory!!!\r\nProcessed ";
  ASSERT_EQ(start, r.err.substr(0, start.size()));
  unsigned long dirs = 0;
  char rest[40] = "";
  ASSERT_EQ(2, std::sscanf(r.err.c_str() + start.size(),
                           "%lu directories, 0 files%39[.\n]", &dirs, rest));
  EXPECT_STREQ(".\n", rest);
  EXPECT_GT(dirs, 0u);
  EXPECT_LT(dirs, 200000u);
  EXPECT_EQ("", r.out);
  EXPECT_FALSE(dir.exists("jexdup.tmp"));
#endif
}

// Two same files that can be read, then a pair whose checksum can't be
// had: the first group is reported before the run ends.
std::string readable_pair_then(const std::string& dir_path,
                               const std::string& name) {
  listing_builder b;
  b.dir("C:")
      .file("A.TXT", 3, date_1993, six_am)
      .dir("C:\\SUB")
      .file("A.TXT", 3, date_1993, six_am)
      .dir(dir_path)
      .file(name, 0, date_1993, six_am)
      .file(name, 0, date_1993, six_am);
  return b.bytes;
}

const std::string a_txt_lines =
    "A.TXT              3  3-10-93  6:00  C:\n"
    "A.TXT              3  3-10-93  6:00  C:\\SUB\n";

TEST(QorlFaults, AReadErrorFromTheKernelEndsWithCantRead) {
  scratch_dir dir;
  dir.write_file("A.TXT", "abc");
  dir.make_dir("SUB");
  dir.write_file("SUB/A.TXT", "abc");
  // /proc/self/mem is a regular file whose first read fails with EIO: the
  // address 0 is never mapped.
  test_support::install_fake_finder(dir, FAKE_JEX_BINARY, {"copy"},
                                    readable_pair_then("P:", "MEM"));
  run_options options = in_dir(dir);
  options.env = {{"JEXDRIVES", "P=/proc/self"}};
  program_result r =
      test_support::run_program(test_support::qorl_binary(), {"-ii"}, options);
  EXPECT_EQ(255, r.status);
  EXPECT_EQ(std::string(banner) + "Can't read input file:P:\\MEM\n", r.err);
  EXPECT_EQ(a_txt_lines, r.out);
  EXPECT_FALSE(dir.exists("jexdup.tmp"));
}

TEST(QorlFaults, AFileGoneSinceTheListingEndsWithCantOpen) {
  scratch_dir dir;
  dir.write_file("A.TXT", "abc");
  dir.make_dir("SUB");
  dir.write_file("SUB/A.TXT", "abc");
  dir.make_dir("GONE");
  test_support::install_fake_finder(dir, FAKE_JEX_BINARY, {"copy"},
                                    readable_pair_then("C:\\GONE", "X.DAT"));
  program_result r = test_support::run_program(test_support::qorl_binary(),
                                               {"-ii"}, in_dir(dir));
  EXPECT_EQ(255, r.status);
  EXPECT_EQ(cant_open("C:\\GONE\\X.DAT"), r.err);
  EXPECT_EQ(a_txt_lines, r.out);
  EXPECT_FALSE(dir.exists("jexdup.tmp"));
}

// The C++ heap refusing the report memory while the checksum workers run:
// a run of 70,000 files of one name needs a list of its nodes larger than
// the shim lets malloc give (its growth to 131,072 entries asks for
// 512 KiB), after the first group was printed. The out-of-memory message
// and status 255, through the exit path, which stops the workers and
// deletes the listing; not SIGABRT from an exception or a joinable thread.
TEST(QorlFaults, TheHeapRefusingOperatorNewEndsAsOutOfMemory) {
#ifdef QORL_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer has its own malloc, which a preloaded "
                  "one can't stand in for";
#else
  scratch_dir dir;
  dir.write_file("A.TXT", "abc");
  dir.make_dir("SUB");
  dir.write_file("SUB/A.TXT", "abc");
  listing_builder b;
  b.bytes = readable_pair_then("C:\\MANY", "X.DAT");
  for (int i = 0; i < 70000 - 2; ++i) {
    b.file("X.DAT", 0, date_1993, six_am);
  }
  test_support::install_fake_finder(dir, FAKE_JEX_BINARY, {"copy"}, b.bytes);
  run_options options = in_dir(dir);
  options.env = {{"LD_PRELOAD", REFUSE_MALLOC_SHIM},
                 {"QORL_REFUSE_MALLOC_ABOVE", "400000"}};
  program_result r =
      test_support::run_program(test_support::qorl_binary(), {"-ii"}, options);
  EXPECT_EQ(255, r.status);
  EXPECT_EQ(std::string(banner) +
                "Sorry, out of memory!!!\r\nProcessed 3 directories, 70002 "
                "files.\n",
            r.err);
  EXPECT_EQ(a_txt_lines, r.out);
  EXPECT_FALSE(dir.exists("jexdup.tmp"));
#endif
}

TEST(QorlFaults, AFileTheUserCantReadEndsWithCantOpen) {
  if (::access("/usr/bin/setpriv", X_OK) != 0 || ::geteuid() != 0) {
    GTEST_SKIP() << "needs root and setpriv to run qorl as another user";
  }
  scratch_dir dir;
  dir.write_file("A.TXT", "abc");
  dir.make_dir("SUB");
  dir.write_file("SUB/A.TXT", "abc");
  dir.make_dir("LOCKED");
  dir.write_file("LOCKED/X.DAT", "");
  dir.set_mode("LOCKED/X.DAT", 0);
  test_support::install_fake_finder(dir, FAKE_JEX_BINARY, {"copy"},
                                    readable_pair_then("C:\\LOCKED", "X.DAT"));
  // The user nobody runs a copy of qorl in the directory, which it may
  // write: the finder leaves its listing there, qorl deletes it.
  dir.copy_in(test_support::qorl_binary(), "bin/qorl");
  for (const char* d : {"", "bin", "SUB", "LOCKED"}) {
    dir.set_mode(d, 0777);
  }
  program_result r = test_support::run_program(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups",
       dir.path_of("bin/qorl"), "-ii"},
      in_dir(dir));
  EXPECT_EQ(255, r.status);
  EXPECT_EQ(cant_open("C:\\LOCKED\\X.DAT"), r.err);
  EXPECT_EQ(a_txt_lines, r.out);
  EXPECT_FALSE(dir.exists("jexdup.tmp"));
}

// ---- The real jex: killed, or unable to write its listing ----

// A tree of DOS names for jex to list: dirs directories of files files,
// about 17 bytes of listing a file.
void make_tree(const scratch_dir& dir, int dirs, int files) {
  dir.make_dir("tree");
  for (int d = 0; d < dirs; ++d) {
    char sub[32];
    std::snprintf(sub, sizeof sub, "tree/D%03d", d);
    dir.make_dir(sub);
    for (int f = 0; f < files; ++f) {
      char name[48];
      std::snprintf(name, sizeof name, "%s/F%03d.DAT", sub, f);
      dir.write_file(name, "");
    }
  }
}

// Drive table and disk parameter for searching the tree as the drives
// count letters from C: on, so that jex runs count times as long.
std::string drive_table(int count) {
  std::string table;
  for (int i = 0; i < count; ++i) {
    table += std::string(table.empty() ? "" : ";") +
             static_cast<char>('C' + i) + "=tree";
  }
  return table;
}

std::string drive_letters(int count) {
  std::string letters;
  for (int i = 0; i < count; ++i) {
    letters += static_cast<char>('C' + i);
  }
  return letters + ":";
}

// What jex says before it walks the drives of drive_table(count): every two
// of them are the same directory.
std::string same_directory_warnings(int count) {
  std::string warnings;
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      warnings += std::string("jex: warning: ") + static_cast<char>('C' + i) +
                  ": and " + static_cast<char>('C' + j) +
                  ": are the same directory, so its files are listed twice\n";
    }
  }
  return warnings;
}

// The process running bin/jex in dir, or 0.
pid_t find_jex(const scratch_dir& dir) {
  const std::string exe = dir.path_of("bin/jex");
  pid_t found = 0;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(proc)) {
      std::string link = std::string("/proc/") + e->d_name + "/exe";
      char target[PATH_MAX];
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && exe == std::string(target, static_cast<std::size_t>(n))) {
        found = static_cast<pid_t>(std::atoi(e->d_name));
        break;
      }
    }
    ::closedir(proc);
  }
  return found;
}

// True when the process has an unnamed file of dir open with something
// written to it: the listing in the making.
bool writing_unnamed_file(pid_t pid, const scratch_dir& dir) {
  char fd_dir[64];
  std::snprintf(fd_dir, sizeof fd_dir, "/proc/%d/fd", static_cast<int>(pid));
  bool writing = false;
  if (DIR* fds = ::opendir(fd_dir)) {
    while (const dirent* e = ::readdir(fds)) {
      std::string link = std::string(fd_dir) + "/" + e->d_name;
      char target[PATH_MAX];
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      std::string t(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      struct stat st;
      if (t.rfind(dir.path() + "/", 0) == 0 &&
          t.find(" (deleted)") != std::string::npos &&
          ::stat(link.c_str(), &st) == 0 && st.st_size > 0) {
        writing = true;
      }
    }
    ::closedir(fds);
  }
  return writing;
}

TEST(JexFaults, KilledInTheMiddleOfWritingLeavesNoListingAndNoTemporary) {
  scratch_dir dir;
  make_tree(dir, 40, 100);
  dir.make_dir("bin");
  dir.copy_in(JEX_BINARY, "bin/jex");
  const std::set<std::string> before = test_support::entries(dir.path());
  run_options options = in_dir(dir);
  options.env = {{"JEXDRIVES", drive_table(16)}};
  // Once jex has written part of its listing, stop it, make sure, and kill
  // it; qorl is then sent SIGWINCH, which it ignores. A busy machine may
  // let jex finish before it is caught: then the run is tried again.
  bool killed = false;
  options.signal_number = SIGWINCH;
  options.signal_when = [&] {
    pid_t jex = find_jex(dir);
    if (jex == 0 || ::kill(jex, SIGSTOP) != 0) {
      return false;
    }
    if (writing_unnamed_file(jex, dir)) {
      killed = ::kill(jex, SIGKILL) == 0;
      return killed;
    }
    ::kill(jex, SIGCONT);
    return false;
  };
  program_result r;
  for (int attempt = 0; attempt < 5 && !killed; ++attempt) {
    r = test_support::run_program(test_support::qorl_binary(),
                                  {drive_letters(16)}, options);
  }
  ASSERT_TRUE(killed) << "jex always ended before it was caught writing";
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("JEX aborted, no report.\n", r.out);
  EXPECT_EQ(banner + same_directory_warnings(16), r.err);
  EXPECT_EQ(before, test_support::entries(dir.path()));
}

// jex run as given in the scratch directory, with the tree as drive C:.
program_result run_jex(const scratch_dir& dir, const std::string& binary,
                       const std::vector<std::string>& args) {
  run_options options;
  options.cwd = dir.path();
  options.path_dirs = {dir.path_of("bin"), "/usr/bin", "/bin", "/usr/sbin",
                       "/sbin"};
  options.env = {{"JEXDRIVES", "C=" + dir.path_of("tree")}};
  return test_support::run_program(binary, args, options);
}

TEST(JexFaults, AFileSizeLimitEndsWithItsMessageAndNoListing) {
  scratch_dir dir;
  make_tree(dir, 10, 100);  // about 17 KB of listing
  dir.make_dir("bin");
  dir.copy_in(JEX_BINARY, "bin/jex");
  const std::set<std::string> before = test_support::entries(dir.path());
  program_result r = run_jex(dir, "/usr/bin/prlimit",
                             {"--fsize=4096", dir.path_of("bin/jex"), "-upp"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("jex: can't write the listing jexdup.tmp: File too large\n", r.err);
  EXPECT_EQ(before, test_support::entries(dir.path()));

  // Through qorl, which the limit does not stop: the finder failed.
  run_options options = in_dir(dir);
  options.env = {{"JEXDRIVES", "C=tree"}};
  r = test_support::run_program("/usr/bin/prlimit",
                                {"--fsize=4096", test_support::qorl_binary()},
                                options);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("JEX aborted, no report.\n", r.out);
  EXPECT_EQ(std::string(banner) +
                "jex: can't write the listing jexdup.tmp: File too large\n",
            r.err);
  EXPECT_EQ(before, test_support::entries(dir.path()));
}

TEST(JexFaults, AFullDiskEndsWithItsMessageAndNoListing) {
  scratch_dir dir;
  make_tree(dir, 10, 100);
  dir.make_dir("bin");
  dir.copy_in(JEX_BINARY, "bin/jex");
  dir.make_dir("small");
  // In a mount namespace of its own, a 16 KB tmpfs is the current
  // directory; after jex, ls shows what it left there.
  const std::string script =
      "mount -t tmpfs -o size=16k tmpfs small || exit 120; cd small; "
      "\"$1\" -upp; status=$?; ls -A; exit $status";
  program_result r = run_jex(dir, "/usr/bin/unshare",
                             {"--mount", "--propagation", "private", "sh", "-c",
                              script, "sh", dir.path_of("bin/jex")});
  if (r.status == 120 || r.start_failed ||
      r.err.find("unshare:") != std::string::npos) {
    GTEST_SKIP() << "no private tmpfs can be mounted here: " << r.err;
  }
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "jex: can't write the listing jexdup.tmp: No space left on device\n",
      r.err);
  EXPECT_EQ("", r.out) << "left on the full disk";
}

}  // namespace
