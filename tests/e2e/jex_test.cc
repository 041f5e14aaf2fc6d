// jex end to end: the real program on real trees in scratch directories.
// What it lists and in which order, what it passes over and says about it,
// every form of parameter and pattern, the drive table, the listing file
// and its failures, a directory it may not read. qorl with jex is in
// qorl_with_jex_test.cc.
//
// Every run gets TZ=UTC0, so the dates in the listings are the ones set
// here; the test process uses the same zone to set them.
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/example_listing.h"
#include "support/listing_builder.h"
#include "support/run_program.h"
#include "support/sanitizers.h"
#include "support/scratch_dir.h"

namespace {

using test_support::dos_date;
using test_support::dos_time;
using test_support::listing_builder;
using test_support::program_result;
using test_support::run_options;
using test_support::scratch_dir;

// The build supplies this path through a macro. It is the default program of run_jex_in; the tests
// that start jex through prlimit, sh or setpriv pass the path, or that of a copy, as an argument
// of the other program instead.
const std::string jex_binary = JEX_BINARY;

// The zone every run and every date set here use.
struct utc_zone {
  // Objects at namespace scope in one source file are initialized in the order they are defined.
  // The zone therefore has to stand above default_mtime: below it, local_time would work out the
  // dates in whatever zone the host has, while jex runs in UTC.
  utc_zone() {
    setenv("TZ", "UTC0", 1);
    // setenv changes only the environment. tzset makes the C library take the zone from it.
    tzset();
  }
} const zone;

// 10 March 1993 06:00, the date every file gets unless its row says more.
const std::time_t default_mtime =
    test_support::local_time(1993, 3, 10, 6, 0, 0);
// These two must name the same moment as default_mtime, since nearly every expected file record is
// built from them. In the packed form DOS uses, the date is (1993 - 1980) * 512 + 3 * 32 + 10 =
// 6762 and the time is 6 * 2048 = 12288.
const std::uint16_t d93 = dos_date(1993, 3, 10);
const std::uint16_t t93 = dos_time(6, 0, 0);

// One thing in a test tree, by its path below the scratch directory.
struct node {
  // The helpers below fill the fields by position (kind, path, bytes, size, mtime), so a field
  // added or moved here has to be followed there. Fields a helper leaves out take the defaults,
  // which suit the kinds that don't use them.
  enum kind_t { file, dir, link, fifo, socket, sparse } kind;
  std::string path;
  std::string bytes = "";  // a file's contents, a link's target
  std::uint64_t size = 0;  // a sparse file's size
  // make_tree applies this to plain and sparse files alone. Other kinds keep the time of their
  // creation, which no listing can show: a directory record holds nothing but its path, and links,
  // FIFOs and sockets get no record.
  std::time_t mtime = default_mtime;
};

// The default contents are one byte long, which is why so many expected records give a size of 1.
// A row that cares about the size passes its own bytes.
node file(std::string path, std::string bytes = "x",
          std::time_t mtime = default_mtime) {
  return {node::file, std::move(path), std::move(bytes), 0, mtime};
}
node dir(std::string path) {
  return {node::dir, std::move(path)};
}
node link(std::string path, std::string target) {
  return {node::link, std::move(path), std::move(target)};
}
node fifo(std::string path) {
  return {node::fifo, std::move(path)};
}
node socket_file(std::string path) {
  return {node::socket, std::move(path)};
}
node sparse(std::string path, std::uint64_t size) {
  return {node::sparse, std::move(path), "", size};
}

// Nodes are made in the order given, and symlink, mkfifo, bind and open don't create parent
// directories, so a directory has to stand before what lies in it. The ASSERT macros return from
// the function they stand in, which must therefore return void; the failure is recorded against
// the running test, and control goes back to the caller.
void make_tree(const scratch_dir& scratch, const std::vector<node>& tree) {
  for (const node& n : tree) {
    std::string p = scratch.path_of(n.path);
    switch (n.kind) {
    case node::file:
      scratch.write_file(n.path, n.bytes);
      // The time is set last, because writing the contents would move it to the present.
      scratch.set_mtime(n.path, n.mtime);
      break;
    case node::dir:
      scratch.make_dir(n.path);
      break;
    case node::link:
      // The target is stored as written, without being looked up, so a link may dangle. A relative
      // target counts from the directory that holds the link: c/link.txt with the target real.txt
      // leads to c/real.txt, not to a file in the scratch directory itself.
      ASSERT_EQ(0, symlink(n.bytes.c_str(), p.c_str())) << p;
      break;
    case node::fifo:
      ASSERT_EQ(0, mkfifo(p.c_str(), 0644)) << p;
      break;
    // Binding a Unix socket to a path is what makes a socket file appear there. The socket need
    // not listen or accept anything, since jex only has to meet its name.
    case node::socket: {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // sun_path is a small fixed array, so the length is checked before strcpy fills it. The
      // comparison is strict to leave a byte for the closing NUL. A scratch directory with a very
      // long path fails here with the path in the message.
      ASSERT_LT(p.size(), sizeof addr.sun_path) << p;
      std::strcpy(addr.sun_path, p.c_str());
      ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
      // Closing the descriptor doesn't remove the name from the directory; the socket file stays
      // for jex to find.
      close(fd);
      break;
    }
    case node::sparse: {
      int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0) << p;
      // ftruncate sets the length without writing data, so a file of 4 GiB takes almost no space
      // and no time where the file system keeps holes. The cast needs an off_t of 64 bits for the
      // largest sizes used here, 2^32 and 2^32 + 1.
      ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(n.size))) << p;
      close(fd);
      // As with plain files, the time comes after the last change to the file, since ftruncate
      // updates it too.
      scratch.set_mtime(n.path, n.mtime);
      break;
    }
    }
  }
}

// A row: a tree, a command line, and what must come of it. jex runs in
// the scratch directory's out/, with drives C: and D: at ../c and ../d
// unless the row gives its own table.
struct jex_case {
  // Every field has a default, so a row names only what sets it apart. Designated initializers
  // must follow the order of declaration, so moving a field here stops rows that use it from
  // compiling.
  const char* name = "";
  std::vector<node> tree = {};
  std::vector<std::string> args = {};
  std::string out = "";  // standard output, byte for byte
  std::string err = "";  // standard error, byte for byte
  // The rows and tests expect 0 for a walk that was carried through, even with warnings; 1 when
  // the listing or standard output can't be written; 2 when a parameter or a setting is refused,
  // or when the usage or version is printed although -upp was given.
  int status = 0;
  std::string listing = "";  // the listing's bytes, when args hold -upp
  // This and the next two fields are plain pointers so that unset (null) differs from set but
  // empty. The text isn't copied: it has to outlive the case, as literals do, or as the string
  // does that the sample drive's test keeps beside its case.
  const char* drives = "C=../c;D=../d";  // JEXDRIVES; null: unset
  const char* threads = nullptr;         // JEXTHREADS; null: as the suite runs
  const char* code_page = nullptr;       // JEXCODEPAGE; null: unset
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Without it, a
// failing row would be described by a dump of the object's bytes instead of its name.
void PrintTo(const jex_case& c, std::ostream* os) {
  *os << c.name;
}

// GoogleTest accepts only letters, digits and underscores in such a name, and no name twice within
// a suite. Each row in a parameter table therefore needs a name of its own, though the cases built
// inside single tests can leave it empty.
std::string row_name(const testing::TestParamInfo<jex_case>& row) {
  return row.param.name;
}

// With the defaults this runs jex itself with the row's arguments. To run it through another
// program, pass that program as binary and put its own arguments, then the path of jex, in prefix.
// For example /usr/bin/prlimit with {"--nofile=7", jex_binary} and a row holding -upp gives:
// prlimit --nofile=7 jex -upp. The directory out/ must exist beforehand, as it becomes the current
// directory.
program_result run_jex_in(const scratch_dir& scratch, const jex_case& c,
                          const std::string& binary = jex_binary,
                          std::vector<std::string> prefix = {}) {
  run_options options;
  options.cwd = scratch.path_of("out");
  options.env = {{"TZ", "UTC0"}};
  if (c.drives != nullptr) {
    options.env.emplace_back("JEXDRIVES", c.drives);
  }
  // The test is for null and not for emptiness, so the row whose setting is "" hands jex a
  // variable that is set and empty, which is a case of its own.
  if (c.threads != nullptr) {
    options.env.emplace_back("JEXTHREADS", c.threads);
  }
  if (c.code_page != nullptr) {
    options.env.emplace_back("JEXCODEPAGE", c.code_page);
  }
  // The prefix goes first, because whatever follows the path of jex in the other program's command
  // line is meant for jex.
  std::vector<std::string> args = std::move(prefix);
  args.insert(args.end(), c.args.begin(), c.args.end());
  return test_support::run_program(binary, args, options);
}

// Tells from the arguments whether a listing is expected, accepting either option character and
// any case, as the row with /UPP needs. It looks at whole arguments: an -upp inside an argument
// such as "C: -upp" isn't noticed, so rows give it as an argument of its own. An empty argument is
// fine, since a[0] of an empty std::string is the NUL.
bool wants_listing(const jex_case& c) {
  for (const std::string& a : c.args) {
    if ((a[0] == '-' || a[0] == '/') && strcasecmp(a.c_str() + 1, "upp") == 0) {
      return true;
    }
  }
  return false;
}

// Builds the tree, runs jex once and compares everything it leaves: both streams, the status, the
// listing and the contents of out/. The three directories are made here, so a row's tree begins
// below them, and a row without a tree searches an empty drive. The comparisons of streams and
// status are EXPECTs, so one run shows all that differs in them.
void check_case(const jex_case& c) {
  scratch_dir scratch;
  scratch.make_dir("c");
  scratch.make_dir("d");
  scratch.make_dir("out");
  make_tree(scratch, c.tree);
  program_result r = run_jex_in(scratch, c);
  EXPECT_EQ(c.out, r.out);
  EXPECT_EQ(c.err, r.err);
  EXPECT_EQ(c.status, r.status);
  const std::string listing_path = "out/jexdup.tmp";
  // A listing must be there only if it was asked for and the run is expected to succeed. A row
  // with -upp and status 2 thus also checks that the refused run leaves no listing. The condition
  // uses the row's status, not the actual one, so an unexpected failure shows up as a missing
  // listing.
  if (wants_listing(c) && c.status == 0) {
    ASSERT_TRUE(scratch.exists(listing_path));
    EXPECT_EQ(c.listing, scratch.read_file(listing_path));
  } else {
    EXPECT_FALSE(scratch.exists(listing_path));
  }
  // Some rows place their tree in out/ itself, to search the current directory or to leave an old
  // listing there. For those the exact check below would trip over the row's own files, so it is
  // left out.
  bool tree_in_out = false;
  for (const node& n : c.tree) {
    // rfind from position 0 can match only at the start, so this asks whether the path begins with
    // out/.
    tree_in_out = tree_in_out || n.path.rfind("out/", 0) == 0;
  }
  if (!tree_in_out) {
    // Nothing but the listing: no temporary file is ever left.
    std::set<std::string> expected;
    if (wants_listing(c) && c.status == 0) {
      expected.insert("jexdup.tmp");
    }
    EXPECT_EQ(expected, test_support::entries(scratch.path_of("out")));
  }
}

class JexListing : public testing::TestWithParam<jex_case> {};
TEST_P(JexListing, ListsWhatDosCouldSee) {
  check_case(GetParam());
}

// The bytes DOS allows in a name besides letters, digits and those of 0x80
// and above.
bool dos_punctuation(unsigned char c) {
  // strchr also finds the NUL that ends its string, so without the first test the NUL byte would
  // count as punctuation.
  return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// A file "N" and a directory "D" followed by each byte below 0x80 but '/',
// NUL and the lower-case letters (which would name the same as their
// capitals; the bytes above are the code page's, tested with it); then
// names built to look like records: a file record's head, a long name
// whose bytes spell a directory and a file record, and names of 255
// bytes. Every one of them is listed, each as its own record, under a DOS
// name of its own (an alias for those DOS could not show), and nothing
// else reaches the listing.
TEST(JexNames, NoHostNamePutsBytesOutsideItsOwnRecord) {
  // This test calls make_tree without check_case, so it has to make the three directories itself.
  // It takes the listing apart record by record because it checks properties of the names rather
  // than fixed bytes.
  std::vector<node> tree = {dir("c"), dir("d"), dir("out")};
  std::set<std::string> plain_files, plain_dirs;
  std::size_t files = 0, dirs = 0;
  // Of the 127 values from 1 to 127, the slash and the 26 lower-case letters are skipped, which
  // leaves 100 files and 100 directories. The prefixes N and D keep the two groups from sharing
  // names within the one directory.
  for (int b = 1; b < 128; ++b) {
    unsigned char u = static_cast<unsigned char>(b);
    if (b == '/' || (b >= 'a' && b <= 'z')) {
      continue;
    }
    std::string byte(1, static_cast<char>(u));
    tree.push_back(file("c/N" + byte));
    tree.push_back(dir("c/D" + byte));
    ++files;
    ++dirs;
    if (std::isalnum(u) || dos_punctuation(u)) {
      plain_files.insert("N" + byte);
      plain_dirs.insert("C:\\D" + byte);
    }
  }
  // The later part imitates a file record: 0x88 is the file bit with a length of 8, then come
  // eight bytes in the place of the fixed part and the eight letters of EVIL.EXE. If jex copied a
  // host name unchanged into a record, a reader that lost its place could take this for a real
  // entry.
  const std::string forged = std::string("\x0b") + "C:\\FORGED" + "\x88" +
                             std::string(8, '\x01') + "EVIL.EXE";
  tree.push_back(file("c/" + forged));
  tree.push_back(dir("c/" + forged + std::string(200, '\x8b')));
  // 255 bytes is the longest name common Linux file systems take, and far more than the 127 that
  // the seven length bits of a record's head can express. The name must therefore be shortened
  // before it is written.
  tree.push_back(file("c/" + std::string(255, 'A')));
  tree.push_back(dir("c/" + std::string(255, '\x8c')));
  // Two more of each kind were added above, so 102 files and 102 directories are expected.
  files += 2;
  dirs += 2;
  scratch_dir scratch;
  make_tree(scratch, tree);
  program_result r = run_jex_in(scratch, jex_case{.args = {"-upp"}});
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  std::string listing = scratch.read_file("out/jexdup.tmp");
  // Every record whole, in its own bytes; the names DOS names, each once.
  std::set<std::string> file_names, dir_paths;
  // Reads the listing as its records are laid out. The head byte gives the length of the text in
  // its low seven bits and marks a file with its high bit; a file has eight fixed bytes between
  // head and text, a directory none. So "\x02" followed by C: is the three-byte record of the
  // drive's root, and a file named A takes 1 + 8 + 1 = 10 bytes. One wrong length would throw
  // every later record out of step.
  for (std::size_t at = 0; at < listing.size();) {
    unsigned char head = static_cast<unsigned char>(listing[at++]);
    std::size_t length = head & 0x7F;
    bool is_file = (head & 0x80) != 0;
    std::size_t fixed = is_file ? 8 : 0;
    // Checked before the text is taken, because substr would quietly return less at the end of the
    // listing, or throw if the start lay beyond it.
    ASSERT_LE(at + fixed + length, listing.size()) << "a record cut short";
    std::string text = listing.substr(at + fixed, length);
    at += fixed + length;
    if (is_file) {
      // Twelve is the longest DOS file name: eight characters, a dot and three more.
      ASSERT_TRUE(length >= 1 && length <= 12) << text;
      for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // Lower-case letters are absent from the allowed bytes on purpose, since names are listed
        // in upper case. Bytes from 0x80 up are let through here; the rows with accented names
        // check those.
        EXPECT_TRUE(u >= 0x80 || std::isupper(u) || std::isdigit(u) ||
                    dos_punctuation(u) || u == '.')
            << "a byte no DOS name holds in " << text;
      }
      // insert reports in second whether the name was new, so two host names listed under one DOS
      // name fail here.
      EXPECT_TRUE(file_names.insert(text).second) << "twice: " << text;
    } else if (text != "C:") {
      ASSERT_EQ("C:\\", text.substr(0, 3));
      ASSERT_LE(text.size(), 3u + 12u) << text;
      EXPECT_TRUE(dir_paths.insert(text).second) << "twice: " << text;
    }
  }
  // The names are distinct by now, so equal counts mean that no file was left out and no
  // additional one appeared. The same holds for the directories on the next line.
  EXPECT_EQ(files, file_names.size());
  EXPECT_EQ(dirs, dir_paths.size());
  // The counts alone would also be satisfied if every name had been given an alias. This makes
  // sure that names DOS can show are left as they are.
  for (const std::string& name : plain_files) {
    EXPECT_EQ(1u, file_names.count(name)) << name << " keeps its own name";
  }
  for (const std::string& path : plain_dirs) {
    EXPECT_EQ(1u, dir_paths.count(path)) << path << " keeps its own name";
  }
}

// What is listed, in which order, and what is passed over.
std::vector<jex_case> listing_cases() {
  const std::string deep =
      "c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/ABCDEFG";
  // This path is 64 bytes long: 3 for C:\, six names of 8 with a separator after each (54), and 7
  // for ABCDEFG. Adding \X gives 66 bytes, which is still entered; adding \YY gives 67, which is
  // passed over. Changing the length of any name here moves both away from the limit they test.
  const std::string deep_dos =
      "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\ABCDEFG";
  // The sizes tested lie on both sides of these. 2^31 - 1 is the largest signed 32-bit number, so
  // 2^31 shows whether a size is ever treated as signed; 2^32 - 1 is the largest a record's size
  // holds, and from 2^32 on files are passed over.
  const std::uint64_t two_31 = 1ULL << 31, two_32 = 1ULL << 32;
  // Expected listings give a directory's files first, then each subdirectory with everything below
  // it, both sorted by the unsigned bytes of the DOS name. Hence A-B (0x2D) comes before A.B
  // (0x2E), _X (0x5F) after ZZZ (0x5A), and the byte 0xE4 last. An alias keeps up to six
  // characters of the base, adds a tail and cuts the extension to three: "a long name.txt" becomes
  // ALONGN~1.TXT and a.html becomes A~1.HTM. Aliases are sorted like other names.
  return {
      {.name = "EmptyDriveIsOneDirectoryRecord",
       .args = {"-upp"},
       .listing = listing_builder().dir("C:").bytes},
      {.name = "MixedCaseNamesInUpperCase",
       .tree = {file("c/ReadMe.Txt", "abc"), dir("c/Games"),
                file("c/Games/doom.EXE", "doom")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("README.TXT", 3, d93, t93)
                      .dir("C:\\GAMES")
                      .file("DOOM.EXE", 4, d93, t93)
                      .bytes},
      {.name = "EntriesInOrderOfDosNameBytesFilesFirst",
       .tree = {file("c/b"), file("c/Z"), file("c/_x"), file("c/A.B"),
                file("c/a-b"), file("c/A"), file("c/\xe4"), dir("c/aaa"),
                dir("c/B2"), file("c/B2/x"), dir("c/a1"), dir("c/a1/deep"),
                file("c/a1/deep/y"), file("c/ZZZ")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("A", 1, d93, t93)
                      .file("A-B", 1, d93, t93)
                      .file("A.B", 1, d93, t93)
                      .file("B", 1, d93, t93)
                      .file("Z", 1, d93, t93)
                      .file("ZZZ", 1, d93, t93)
                      .file("_X", 1, d93, t93)
                      .file("\xe4", 1, d93, t93)
                      .dir("C:\\A1")
                      .dir("C:\\A1\\DEEP")
                      .file("Y", 1, d93, t93)
                      .dir("C:\\AAA")
                      .dir("C:\\B2")
                      .file("X", 1, d93, t93)
                      .bytes},
      {.name = "NamesDosCantShowGetAliases",
       .tree = {file("c/OK.TXT"), file("c/a long name.txt"),
                file("c/toolongname"), file("c/a.html"), file("c/a.tar.gz"),
                file("c/readme."), file("c/a+b"), file("c/con"),
                file("c/.profile"), dir("c/.git"), file("c/.git/HEAD"),
                dir("c/Program Files"), file("c/Program Files/X")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("ALONGN~1.TXT", 1, d93, t93)
                      .file("ATAR~1.GZ", 1, d93, t93)
                      .file("A_B~1", 1, d93, t93)
                      .file("A~1.HTM", 1, d93, t93)
                      .file("CON~1", 1, d93, t93)
                      .file("OK.TXT", 1, d93, t93)
                      .file("PROFIL~1", 1, d93, t93)
                      .file("README~1", 1, d93, t93)
                      .file("TOOLON~1", 1, d93, t93)
                      .dir("C:\\GIT~1")
                      .file("HEAD", 1, d93, t93)
                      .dir("C:\\PROGRA~1")
                      .file("X", 1, d93, t93)
                      .bytes},
      {.name = "LinksNeitherListedNorFollowed",
       .tree = {file("c/real.txt", "real"), link("c/link.txt", "real.txt"),
                dir("c/sub"), file("c/sub/f"), link("c/linkdir", "sub"),
                link("c/dangle", "nowhere")},
       .args = {"-upp"},
       .err = "jex: passed over 3 symbolic links, for example C:\\dangle\n"
              "jex: -l lists every name passed over\n",
       .listing = listing_builder()
                      .dir("C:")
                      .file("REAL.TXT", 4, d93, t93)
                      .dir("C:\\SUB")
                      .file("F", 1, d93, t93)
                      .bytes},
      {.name = "SpecialFilesPassedOver",
       .tree = {fifo("c/pipe"), socket_file("c/sock"), file("c/f")},
       .args = {"-upp"},
       .err = "jex: passed over 2 special files (devices, FIFOs or sockets), "
              "for example C:\\pipe\n"
              "jex: -l lists every name passed over\n",
       .listing = listing_builder().dir("C:").file("F", 1, d93, t93).bytes},
      {.name = "DirectoryOf66BytesEnteredNotOneDeeper",
       .tree = {dir("c/AAAAAAAA"), dir("c/AAAAAAAA/BBBBBBBB"),
                dir("c/AAAAAAAA/BBBBBBBB/CCCCCCCC"),
                dir("c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD"),
                dir("c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE"),
                dir("c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF"),
                dir(deep), dir(deep + "/X"), file(deep + "/X/F.TXT"),
                dir(deep + "/YY"), file(deep + "/YY/G.TXT")},
       .args = {"-upp"},
       .err = "jex: passed over 1 directory deeper than a DOS path reaches: " +
              deep_dos + "\\YY\n",
       .listing = listing_builder()
                      .dir("C:")
                      .dir("C:\\AAAAAAAA")
                      .dir("C:\\AAAAAAAA\\BBBBBBBB")
                      .dir("C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC")
                      .dir("C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD")
                      .dir("C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\"
                           "EEEEEEEE")
                      .dir("C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\"
                           "EEEEEEEE\\FFFFFFFF")
                      .dir(deep_dos)
                      .dir(deep_dos + "\\X")
                      .file("F.TXT", 1, d93, t93)
                      .bytes},
      {.name = "DatesClampedToWhatDosHolds",
       .tree =
           {file("c/A1970", "", 0),
            file("c/A1979", "",
                 test_support::local_time(1979, 12, 31, 23, 59, 59)),
            file("c/A1980", "", test_support::local_time(1980, 1, 1, 0, 0, 0)),
            file("c/ODD", "",
                 test_support::local_time(1999, 12, 31, 23, 59, 59)),
            file("c/Y2000", "", test_support::local_time(2000, 1, 1, 0, 0, 0)),
            file("c/Y2107", "",
                 test_support::local_time(2107, 12, 31, 23, 59, 59)),
            file("c/Y2108", "", test_support::local_time(2108, 1, 1, 0, 0, 0)),
            file("c/Y2200", "",
                 test_support::local_time(2200, 6, 1, 12, 0, 0))},
       .args = {"-upp"},
       .listing =
           listing_builder()
               .dir("C:")
               .file("A1970", 0, dos_date(1980, 1, 1), 0)
               .file("A1979", 0, dos_date(1980, 1, 1), 0)
               .file("A1980", 0, dos_date(1980, 1, 1), 0)
               .file("ODD", 0, dos_date(1999, 12, 31), dos_time(23, 59, 58))
               .file("Y2000", 0, dos_date(2000, 1, 1), 0)
               .file("Y2107", 0, dos_date(2107, 12, 31), dos_time(23, 59, 58))
               .file("Y2108", 0, dos_date(2107, 12, 31), dos_time(23, 59, 58))
               .file("Y2200", 0, dos_date(2107, 12, 31), dos_time(23, 59, 58))
               .bytes},
      {.name = "SizesUpTo32BitsListedLargerPassedOver",
       .tree = {sparse("c/A", two_31 - 1), sparse("c/B", two_31),
                sparse("c/C", two_32 - 1), sparse("c/D", two_32),
                sparse("c/E", two_32 + 1)},
       .args = {"-upp"},
       .err = "jex: passed over 2 files of 4 GiB or more, for example C:\\D\n"
              "jex: -l lists every name passed over\n",
       .listing = listing_builder()
                      .dir("C:")
                      .file("A", 0x7FFFFFFF, d93, t93)
                      .file("B", 0x80000000, d93, t93)
                      .file("C", 0xFFFFFFFF, d93, t93)
                      .bytes},
      // The name spelled exactly so keeps it, else the first as bytes;
      // the others get tails.
      {.name = "NamesDosCantTellApartGetTails",
       .tree = {file("c/Dup.txt", "1"), file("c/dup.TXT", "22"),
                file("c/ONE.TXT", "1"), file("c/one.txt", "22"), dir("c/GAMES"),
                file("c/GAMES/A"), dir("c/games"), file("c/games/B")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("DUP.TXT", 1, d93, t93)
                      .file("DUP~1.TXT", 2, d93, t93)
                      .file("ONE.TXT", 1, d93, t93)
                      .file("ONE~1.TXT", 2, d93, t93)
                      .dir("C:\\GAMES")
                      .file("A", 1, d93, t93)
                      .dir("C:\\GAMES~1")
                      .file("B", 1, d93, t93)
                      .bytes},
      {.name = "SlashOptionWritesTheListing",
       .tree = {file("c/A")},
       .args = {"/UPP"},
       .listing = listing_builder().dir("C:").file("A", 1, d93, t93).bytes},
      {.name = "SeveralDrivesInOneListing",
       .tree = {file("c/A"), file("d/B")},
       .args = {"-upp", "CD:"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("A", 1, d93, t93)
                      .dir("D:")
                      .file("B", 1, d93, t93)
                      .bytes},
      {.name = "PatternStillListsEveryDirectory",
       .tree = {file("c/A.EXE"), file("c/B.TXT"), dir("c/S"),
                file("c/S/C.TXT")},
       .args = {"-upp", "*.EXE"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("A.EXE", 1, d93, t93)
                      .dir("C:\\S")
                      .bytes},
      {.name = "CurrentDirectoryIsDriveCByDefault",
       .tree = {file("out/A"), dir("out/S"), file("out/S/B")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("A", 1, d93, t93)
                      .dir("C:\\S")
                      .file("B", 1, d93, t93)
                      .bytes,
       .drives = nullptr},
      {.name = "ListingFromEarlierRunIsReplacedNotListed",
       .tree = {file("out/jexdup.tmp", "old listing"), file("out/A")},
       .args = {"-upp"},
       .listing = listing_builder().dir("C:").file("A", 1, d93, t93).bytes,
       .drives = "D=../d"},
      // Names beyond ASCII, read in code page 437 unless the row says 850.
      // In UTF-8 "\xc3\xa9" is e acute, "\xc3\xbc" u umlaut, "\xc3\x9f"
      // sharp s, "\xe2\x82\xac" the euro sign; in the page "\x82" is e
      // acute, "\x90" its upper case.
      {.name = "Utf8NamesInCodePageBytes",
       .tree = {file("c/caf\xc3\xa9.txt"), file("c/caf\x82.doc"),
                dir("c/m\xc3\xbcller"),
                file("c/m\xc3\xbcller/stra\xc3\x9f"
                     "e"),
                file("c/\xe2\x82\xac.txt")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("CAF\x90.DOC", 1, d93, t93)
                      .file("CAF\x90.TXT", 1, d93, t93)
                      .file("_~1.TXT", 1, d93, t93)
                      .dir("C:\\M\x9aLLER")
                      .file("STRA\xe1"
                            "E",
                            1, d93, t93)
                      .bytes},
      {.name = "EightAccentedCharactersFitNineDont",
       .tree =
           {file("c/\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                 "\xc3\xa9.txt"),
            file("c/\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                 "\xc3\xa9\xc3\xa9")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("\x90\x90\x90\x90\x90\x90~1", 1, d93, t93)
                      .file("\x90\x90\x90\x90\x90\x90\x90\x90.TXT", 1, d93, t93)
                      .bytes},
      {.name = "MessagesShowTheDirectoryInUtf8AndTheHostName",
       .tree = {dir("c/caf\xc3\xa9"), file("c/caf\xc3\xa9/a\x1bname.txt"),
                file("c/caf\xc3\xa9/..."), file("c/caf\xc3\xa9/OK")},
       .args = {"-upp"},
       .err = "jex: passed over 1 name DOS can't show: "
              "C:\\CAF\xc3\x89\\...\n",
       .listing = listing_builder()
                      .dir("C:")
                      .dir("C:\\CAF\x90")
                      .file("A_NAME~1.TXT", 1, d93, t93)
                      .file("OK", 1, d93, t93)
                      .bytes},
      {.name = "Utf8SpellingWinsOverOtherSpellings",
       .tree = {file("c/caf\xc3\xa9.txt", "lower"),
                file("c/CAF\x90.TXT", "raw"),
                file("c/CAF\xc3\x89.TXT", "exact")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("CAF\x90.TXT", 5, d93, t93)
                      .file("CAF\x90~1.TXT", 3, d93, t93)
                      .file("CAF\x90~2.TXT", 5, d93, t93)
                      .bytes},
      {.name = "Utf8AndCodePageBytesCantBeToldApart",
       .tree = {file("c/caf\xc3\xa9.txt"), file("c/caf\x82.txt")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("CAF\x90.TXT", 1, d93, t93)
                      .file("CAF\x90~1.TXT", 1, d93, t93)
                      .bytes},
      {.name = "CodePage850",
       .tree = {file("c/\xc3\xb8l.txt"), file("c/\xc3\xa0.txt"),
                file("c/\xce\xb3.txt")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("_~1.TXT", 1, d93, t93)
                      .file("\x9dL.TXT", 1, d93, t93)
                      .file("\xb7.TXT", 1, d93, t93)
                      .bytes,
       .code_page = "850"},
      {.name = "SameNamesInCodePage437",
       .tree = {file("c/\xc3\xb8l.txt"), file("c/\xc3\xa0.txt"),
                file("c/\xce\xb3.txt")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("_L~1.TXT", 1, d93, t93)
                      .file("\x85.TXT", 1, d93, t93)
                      .file("\xe2.TXT", 1, d93, t93)
                      .bytes,
       .code_page = "437"},
      {.name = "Utf8PatternMatchesCodePageBytes",
       .tree = {file("c/caf\xc3\xa9.txt"), file("c/CAF\x82.DOC"),
                file("c/cafe.txt")},
       .args = {"-upp", "C:caf\xc3\xa9*"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("CAF\x90.DOC", 1, d93, t93)
                      .file("CAF\x90.TXT", 1, d93, t93)
                      .bytes},
      {.name = "Utf8StartDirectory",
       .tree = {dir("c/M\xc3\x9cLLER"), file("c/M\xc3\x9cLLER/A"), file("c/B")},
       .args = {"-upp", "C:\\m\xc3\xbcller"},
       .listing =
           listing_builder().dir("C:\\M\x9aLLER").file("A", 1, d93, t93).bytes},
      {.name = "MissingStartDirectoryShownInUtf8",
       .args = {"C:\\caf\xc3\xa9\\*.*"},
       .err = "jex: warning: there is no directory C:\\CAF\xc3\x89\n"},
      {.name = "CodePageThatCantBeUsed",
       .tree = {file("c/A")},
       .args = {"-upp"},
       .err = "jex: the code page of host names can't be used: `1252' is not "
              "437 or 850 (JEXCODEPAGE may be 437, the default, or 850)\n",
       .status = 2,
       .code_page = "1252"},
      {.name = "CodePageSettingIsShownEscaped",
       .tree = {file("c/A")},
       .args = {"-upp"},
       .err = "jex: the code page of host names can't be used: "
              "`\\x1b[2J437' is not 437 or 850 (JEXCODEPAGE may be 437, the "
              "default, or 850)\n",
       .status = 2,
       .code_page = "\x1b[2J437"},
      {.name = "ControlBytesInNamesBecomeUnderscores",
       .tree = {file("c/a\njex: warning: disk damaged, run CHKDSK"),
                file("c/\x1b[31mred"), file("c/del\x7f"), file("c/OK")},
       .args = {"-upp"},
       .listing = listing_builder()
                      .dir("C:")
                      .file("A_JEX_~1", 1, d93, t93)
                      .file("DEL_~1", 1, d93, t93)
                      .file("OK", 1, d93, t93)
                      .file("__31MR~1", 1, d93, t93)
                      .bytes},
      {.name = "ControlBytesInAPassedOverNameAreShownEscaped",
       .tree = {link("c/\x1b[31mred\njex: warning: disk damaged", "nowhere")},
       .args = {"-upp"},
       .err = "jex: passed over 1 symbolic link: "
              "C:\\\\x1b[31mred\\njex: warning: disk damaged\n",
       .listing = listing_builder().dir("C:").bytes},
      {.name = "NamesOfDotsAndSpacesAloneArePassedOver",
       .tree = {file("c/..."), file("c/. ."), file("c/OK")},
       .args = {"-upp"},
       .err = "jex: passed over 2 names DOS can't show, for example "
              "C:\\. .\n"
              "jex: -l lists every name passed over\n",
       .listing = listing_builder().dir("C:").file("OK", 1, d93, t93).bytes},
      {.name = "EveryNamePassedOverListedWithL",
       .tree = {file("c/..."), file("c/. ."), dir("c/SUB"),
                link("c/SUB/up", ".."), file("c/SUB/OK")},
       .args = {"-upp", "-l"},
       .err = "jex: passed over name DOS can't show: C:\\. .\n"
              "jex: passed over name DOS can't show: C:\\...\n"
              "jex: passed over symbolic link: C:\\SUB\\up\n"
              "jex: passed over 2 names DOS can't show, for example "
              "C:\\. .\n"
              "jex: passed over 1 symbolic link: C:\\SUB\\up\n",
       .listing = listing_builder()
                      .dir("C:")
                      .dir("C:\\SUB")
                      .file("OK", 1, d93, t93)
                      .bytes},
  };
}

// The row names become part of the test names, as in
// Jex/JexListing.ListsWhatDosCouldSee/SlashOptionWritesTheListing, so that one row can be run
// alone with a filter.
INSTANTIATE_TEST_SUITE_P(Jex, JexListing, testing::ValuesIn(listing_cases()),
                         row_name);

// The tree every parameter row searches.
const std::vector<node> disk_tree = {
    file("c/COMMAND.COM"),
    file("c/README.TXT"),
    file("c/MAKEFILE"),
    dir("c/GAMES"),
    file("c/GAMES/DOOM.EXE"),
    file("c/GAMES/DOOM.WAD"),
    dir("c/GAMES/SAVE"),
    file("c/GAMES/SAVE/GAME1.SAV"),
    dir("c/UTIL"),
    file("c/UTIL/PKZIP.EXE"),
    file("c/UTIL/ZIP.BAK"),
    file("d/DOOM.EXE"),
    dir("d/GAMES"),
    file("d/GAMES/QUAKE.EXE"),
};

// What a search of the whole of drive C: prints for disk_tree, one path to a line. The root's
// files come first in name order, although the tree creates README.TXT before MAKEFILE; then GAMES
// with its subdirectory, then UTIL. A file added to the tree has to be entered here and in the
// rows whose patterns it matches.
const std::string all_of_c =
    "C:\\COMMAND.COM\nC:\\MAKEFILE\nC:\\README.TXT\nC:\\GAMES\\DOOM.EXE\n"
    "C:\\GAMES\\DOOM.WAD\nC:\\GAMES\\SAVE\\GAME1.SAV\nC:\\UTIL\\PKZIP.EXE\n"
    "C:\\UTIL\\ZIP.BAK\n";
// Both files on D: end in .EXE, and the row DiskAndSpec relies on that: it expects this same text
// for the pattern *.EXE.
const std::string all_of_d = "D:\\DOOM.EXE\nD:\\GAMES\\QUAKE.EXE\n";

// A search that succeeds. The status stays 0 even when err holds warnings, and since these rows
// don't pass -upp, check_case also makes sure that no listing is written.
jex_case finds(const char* name, std::vector<std::string> args, std::string out,
               std::string err = "") {
  return {.name = name,
          .tree = disk_tree,
          .args = std::move(args),
          .out = std::move(out),
          .err = std::move(err)};
}

// A command line or drive table that jex turns down before it searches: the message goes to
// standard error, standard output stays empty and the status is 2. The tree is there all the same,
// so that a search begun by mistake would show in the output.
jex_case refuses(const char* name, std::vector<std::string> args,
                 std::string err, const char* drives = "C=../c;D=../d") {
  return {.name = name,
          .tree = disk_tree,
          .args = std::move(args),
          .err = std::move(err),
          .status = 2,
          .drives = drives};
}

// The advice that ends each message about the drive table. The rows supply the first line,
// including its semicolon and newline, and append this.
const std::string table_help =
    "set JEXDRIVES to LETTER=HOSTPATH entries separated by ';', for example\n"
    "JEXDRIVES='C=/srv/dos/c;D=/media/cdrom' (drive C: is the current "
    "directory unless the table maps it)\n";

// The paths of a listing printed for drive C:, as found on another drive.
std::string on_drive(char drive, std::string paths) {
  // Used where two drives map the same directory, so that the paths differ in nothing but the
  // letter. Stepping past the three characters just handled keeps the loop moving even if the new
  // letter were C, which would otherwise be found again at the same place forever.
  for (std::size_t at = 0; (at = paths.find("C:\\", at)) != std::string::npos;
       at += 3) {
    paths[at] = drive;
  }
  return paths;
}

// Searches that meet on the host: both are walked, with a warning.
jex_case same_directory_case(const char* name, const char* drives,
                             std::vector<std::string> args, std::string out,
                             const std::string& which) {
  // which is the first half of the warning, naming the two places and how they meet, for instance
  // "D: lies inside C:". The expected output holds the shared files once for each place, in the
  // order of the search, and the status stays 0.
  return {.name = name,
          .tree = disk_tree,
          .args = std::move(args),
          .out = std::move(out),
          .err = "jex: warning: " + which + ", so its files are listed twice\n",
          .drives = drives};
}

// A start directory whose host name is longer than a directory record
// holds, spelled as records: once written, its head byte would wrap and the
// rest read as a forged file record. The directory is walked by its alias;
// the name given is a pattern, which matches nothing.
jex_case long_start_directory_case() {
  // The lengths add up to 1 + 8 + 8 + 237 = 254 bytes, just within the 255 that common Linux file
  // systems allow for one name.
  const std::string forged =
      "\x8b" + std::string(8, '\x01') + "EVIL.EXE" + std::string(237, 'Z');
  // The name, as looked up, in the code page's characters: 0x8B is i
  // diaeresis in page 437.
  std::string shown_dos = "\xc3\xaf";
  // A message shows each control byte as the four visible characters \x01, so the eight bytes of
  // the name take 32 characters here. The one character beyond ASCII is shown in UTF-8.
  for (int i = 0; i < 8; ++i) {
    shown_dos += "\\x01";
  }
  shown_dos += "EVIL.EXE" + std::string(237, 'Z');
  // The alias comes from the name in the usual way: the control bytes turn into underscores, the
  // first six characters of the base are kept (0x8B and five of the eight underscores), ~1
  // follows, and the extension EXEZZZ... is cut to EXE. The directory is empty in the listing
  // because the pattern doesn't match its file A.
  return {
      .name = "StartDirectoryLongerThanARecordIsNoStartDirectory",
      .tree = {dir("c/" + forged), file("c/" + forged + "/A")},
      .args = {"-upp", "C:" + forged},
      .err = "jex: warning: no file matched " + shown_dos + "\n",
      .listing = listing_builder().dir("C:").dir("C:\\\x8b_____~1.EXE").bytes};
}

class JexParameters : public testing::TestWithParam<jex_case> {};
TEST_P(JexParameters, FindsWhatTheParametersAskFor) {
  check_case(GetParam());
}

std::vector<jex_case> parameter_cases() {
  // Drives are searched in the order first named, each once, so CDC: gives C: then D:. A last part
  // that is no directory on any of the drives is taken as a pattern: CD:\DOOM.EXE finds that name
  // anywhere on both. A plain name that matched nothing brings a warning, a pattern with wildcards
  // doesn't. The start directory that is refused for its length has a path of 57 + 12 = 69 bytes,
  // three over the 66 that are still entered.
  return {
      finds("NoParametersSearchDriveC", {}, all_of_c),
      finds("EmptyArgumentsAreIgnored", {"", " "}, all_of_c),
      finds("DiskAlone", {"C:"}, all_of_c),
      finds("DiskRoot", {"c:\\"}, all_of_c),
      finds("TwoDrivesInOrder", {"CD:"}, all_of_c + all_of_d),
      finds("DrivesInTheOrderGiven", {"DC:"}, all_of_d + all_of_c),
      finds("TwoDiskParameters", {"D:", "C:\\UTIL"},
            all_of_d + "C:\\UTIL\\PKZIP.EXE\nC:\\UTIL\\ZIP.BAK\n"),
      finds("SameDriveTwiceSearchedOnce", {"CDC:"}, all_of_c + all_of_d),
      finds("NestedStartDirectoryWalkedOnce", {"C:\\GAMES C:"}, all_of_c),
      finds("StartDirectoryInsideAnEarlierOne", {"C:", "C:\\GAMES\\SAVE"},
            all_of_c),
      finds("DiskStartDirectory", {"C:\\GAMES"},
            "C:\\GAMES\\DOOM.EXE\nC:\\GAMES\\DOOM.WAD\n"
            "C:\\GAMES\\SAVE\\GAME1.SAV\n"),
      finds("DiskStartDirectoryIsCaseBlind", {"c:\\games\\save"},
            "C:\\GAMES\\SAVE\\GAME1.SAV\n"),
      finds("DiskStartDirectoryWithSeparatorAtTheEnd", {"C:\\GAMES\\SAVE\\"},
            "C:\\GAMES\\SAVE\\GAME1.SAV\n"),
      finds("DiskDirectoryOnOneOfTwoDrives", {"CD:\\GAMES"},
            "C:\\GAMES\\DOOM.EXE\nC:\\GAMES\\DOOM.WAD\n"
            "C:\\GAMES\\SAVE\\GAME1.SAV\nD:\\GAMES\\QUAKE.EXE\n"),
      finds("DiskPattern", {"C:*.EXE"},
            "C:\\GAMES\\DOOM.EXE\nC:\\UTIL\\PKZIP.EXE\n"),
      finds("DiskDirectoryAndPattern", {"CD:\\GAMES\\*.EXE"},
            "C:\\GAMES\\DOOM.EXE\nD:\\GAMES\\QUAKE.EXE\n"),
      finds("DiskNameThatIsNoDirectoryIsAPattern", {"CD:\\DOOM.EXE"},
            "C:\\GAMES\\DOOM.EXE\nD:\\DOOM.EXE\n"),
      finds("MissingStartDirectoryIsAWarning", {"CD:\\SAVE\\*.*"}, "",
            "jex: warning: there is no directory C:\\SAVE\n"
            "jex: warning: there is no directory D:\\SAVE\n"),
      finds("SpecPattern", {"*.exe"},
            "C:\\GAMES\\DOOM.EXE\nC:\\UTIL\\PKZIP.EXE\n"),
      finds("SpecPatternFromTheRoot", {"\\*.WAD"}, "C:\\GAMES\\DOOM.WAD\n"),
      finds("SpecDirectoryAndPattern", {"\\GAMES\\*.EXE"},
            "C:\\GAMES\\DOOM.EXE\n"),
      finds("SpecPlainName", {"README.TXT"}, "C:\\README.TXT\n"),
      finds("DiskAndSpec", {"D:", "*.EXE"}, all_of_d),
      finds("SpecDirectoryForEveryDisk", {"CD:", "GAMES\\*.EXE"},
            "C:\\GAMES\\DOOM.EXE\nD:\\GAMES\\QUAKE.EXE\n"),
      finds("OneArgumentSplitAtSpaces", {"C:\\GAMES *.WAD"},
            "C:\\GAMES\\DOOM.WAD\n"),
      finds("QuestionMarks", {"DOOM.???"},
            "C:\\GAMES\\DOOM.EXE\nC:\\GAMES\\DOOM.WAD\n"),
      finds("Set", {"[CM]*"}, "C:\\COMMAND.COM\nC:\\MAKEFILE\n"),
      finds("Range", {"[a-d]*"},
            "C:\\COMMAND.COM\nC:\\GAMES\\DOOM.EXE\nC:\\GAMES\\DOOM.WAD\n"),
      finds("NegatedSet", {"[!A-M]*"},
            "C:\\README.TXT\nC:\\UTIL\\PKZIP.EXE\nC:\\UTIL\\ZIP.BAK\n"),
      finds("StarDotStarMatchesNamesWithoutExtension", {"*.*"}, all_of_c),
      finds("StarDotMatchesOnlyNamesWithoutExtension", {"*."},
            "C:\\MAKEFILE\n"),
      finds("Exclusion", {"!*.BAK"},
            "C:\\COMMAND.COM\nC:\\MAKEFILE\nC:\\README.TXT\n"
            "C:\\GAMES\\DOOM.EXE\nC:\\GAMES\\DOOM.WAD\n"
            "C:\\GAMES\\SAVE\\GAME1.SAV\nC:\\UTIL\\PKZIP.EXE\n"),
      finds("ExclusionWithInclusion", {"*.EXE !P*"}, "C:\\GAMES\\DOOM.EXE\n"),
      finds("SeveralInclusions", {"*.WAD", "*.SAV"},
            "C:\\GAMES\\DOOM.WAD\nC:\\GAMES\\SAVE\\GAME1.SAV\n"),
      refuses("UnknownOption", {"-x"},
              "jex: unknown option `-x'\nUsage: jex [-l] [-m] [-upp] "
              "[PARAMETER ...]; "
              "jex -? tells more\n"),
      refuses(
          "UnmappedDrive", {"CE:"},
          "jex: drive E: is not in the drive table JEXDRIVES;\n" + table_help),
      refuses("MalformedTable", {"C:"},
              "jex: the drive table JEXDRIVES is malformed: `D' is not "
              "LETTER=HOSTPATH;\n" +
                  table_help,
              "C=../c;D"),
      refuses("MalformedTableEvenWithoutDiskParameter", {},
              "jex: the drive table JEXDRIVES is malformed: drive C: is "
              "given twice;\n" +
                  table_help,
              "C=../c;c=../d"),
      refuses("DriveDirectoryMissing", {"D:"},
              "jex: drive D: is `../none', which can't be opened: No such "
              "file or directory\n",
              "D=../none"),
      refuses("TwoSpecDirectories", {"\\GAMES\\*.EXE", "\\UTIL\\*.EXE"},
              "jex: more than one start directory: `\\UTIL\\*.EXE'\n"),
      refuses("DiskAndSpecBothNameADirectory", {"C:\\GAMES\\", "\\UTIL\\*.EXE"},
              "jex: `C:\\GAMES\\' and `\\UTIL\\*.EXE' both name a start "
              "directory\n"),
      refuses("BadPattern", {"C:[AB"},
              "jex: bad pattern `[AB': a set has no closing ']'\n"),
      refuses("BadDriveLetter", {"C1:"},
              "jex: `C1:': a disk parameter begins with drive letters and a "
              "':'\n"),
      refuses("ControlBytesInAParameterAreShownEscaped", {"C:\\a\x1b[2J\\"},
              "jex: `C:\\a\\x1b[2J\\': `a\\x1b[2J' is not a DOS "
              "directory name\n"),
      // A directory DOS can't name is reached by its alias; its host name
      // names nothing DOS could open, so it is a pattern.
      {.name = "StartDirectoryByItsAlias",
       .tree = {dir("c/.hidden"), file("c/.hidden/A")},
       .args = {"-upp", "C:HIDDEN~1"},
       .listing =
           listing_builder().dir("C:\\HIDDEN~1").file("A", 1, d93, t93).bytes},
      {.name = "AHostNameThatIsNoDosNameIsAPattern",
       .tree = {dir("c/.hidden"), file("c/.hidden/A")},
       .args = {"-upp", "C:.hidden"},
       .err = "jex: warning: no file matched .HIDDEN\n",
       .listing = listing_builder().dir("C:").dir("C:\\HIDDEN~1").bytes},
      {.name = "StartDirectoryPastTheLongestDosPathIsRefused",
       .tree = {dir("c/AAAAAAAA"), dir("c/AAAAAAAA/BBBBBBBB"),
                dir("c/AAAAAAAA/BBBBBBBB/CCCCCCCC"),
                dir("c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD"),
                dir("c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE"),
                dir("c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF"),
                dir("c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/"
                    "GGGGGGGG.GGG"),
                file("c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/"
                     "GGGGGGGG.GGG/X")},
       .args = {"-upp",
                "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\"
                "EEEEEEEE\\FFFFFFFF\\GGGGGGGG.GGG"},
       .err = "jex: `C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\"
              "FFFFFFFF\\GGGGGGGG.GGG': the path is longer than DOS allows\n",
       .status = 2},
      long_start_directory_case(),
      same_directory_case("SameDirectoryUnderTwoDrivesIsAWarning",
                          "C=../c;D=../c", {"CD:"},
                          all_of_c + on_drive('D', all_of_c),
                          "C: and D: are the same directory"),
      same_directory_case(
          "DriveInsideAnotherIsAWarning", "C=../c;D=../c/GAMES", {"CD:"},
          all_of_c + "D:\\DOOM.EXE\nD:\\DOOM.WAD\nD:\\SAVE\\GAME1.SAV\n",
          "D: lies inside C:"),
      same_directory_case("StartDirectoryThatIsAnotherDriveIsAWarning",
                          "C=../c;D=../c/GAMES/SAVE", {"C:\\GAMES\\SAVE D:"},
                          "C:\\GAMES\\SAVE\\GAME1.SAV\nD:\\GAME1.SAV\n",
                          "C:\\GAMES\\SAVE and D: are the same directory"),
      same_directory_case("OuterDriveNamedSecond", "C=../c/GAMES;D=../c",
                          {"CD:"},
                          "C:\\DOOM.EXE\nC:\\DOOM.WAD\nC:\\SAVE\\GAME1.SAV\n" +
                              on_drive('D', all_of_c),
                          "C: lies inside D:"),
      finds("NameThatMatchedNothingIsAWarning", {"C:\\GAMSE"}, "",
            "jex: warning: no file matched GAMSE\n"),
      finds("OnlyTheNamesThatMatchedNothingAreNamed",
            {"README.TXT", "NOPE.TXT", "[!A-Z]*", "DOOM.EXE"},
            "C:\\README.TXT\nC:\\GAMES\\DOOM.EXE\n",
            "jex: warning: no file matched NOPE.TXT\n"),
      finds("NameExcludedByAnotherMatchesNothing", {"README.TXT !R*"}, "",
            "jex: warning: no file matched README.TXT\n"),
      finds("PatternThatMatchedNothingIsNoWarning", {"*.XYZ"}, ""),
  };
}

INSTANTIATE_TEST_SUITE_P(Jex, JexParameters,
                         testing::ValuesIn(parameter_cases()), row_name);

TEST(JexListingFile, IsLaidOutByteForByte) {
  // The tree is made to fit this constant: one file of 54619 bytes with the default date, in a
  // directory given in lower case. Changing the size, the name or default_mtime makes the listing
  // differ from it.
  const std::string& expected = test_support::example_listing;
  scratch_dir scratch;
  make_tree(scratch, {dir("c"), dir("c/dos"), dir("out"),
                      file("c/dos/command.com", std::string(54619, 'c'))});
  // The default table also maps D: to ../d, which this tree doesn't have. No parameter asks for
  // D:, and the run is expected to succeed without a word about it.
  jex_case c{.name = "", .args = {"-upp", "C:\\DOS"}};
  program_result r = run_jex_in(scratch, c);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(expected, scratch.read_file("out/jexdup.tmp"));
}

TEST(JexListingFile, WriteFailureLeavesNoListing) {
  // Past a file size limit of 1024 bytes; a listing from an earlier run
  // is gone too, so that nobody reads it as this run's.
  scratch_dir scratch;
  make_tree(scratch, {dir("c"), dir("out"), file("out/jexdup.tmp", "old")});
  // Enough names to pass the limit. A record takes 9 bytes and the name, so FILE0 to FILE9 take 14
  // each, FILE10 to FILE99 15 and the rest 16; with the 3 bytes of the root that makes 3093 bytes,
  // three times the 1024 allowed.
  for (int i = 0; i < 200; ++i) {
    scratch.write_file("c/FILE" + std::to_string(i), "");
  }
  jex_case c{.name = "", .args = {"-upp"}, .drives = "C=../c"};
  // prlimit sets the limit and then runs jex under it. A write past the limit raises SIGXFSZ,
  // which by default ends the process; the write fails with "File too large" only when that signal
  // doesn't kill it. The message and status 1 expected below therefore also show that jex outlives
  // the signal.
  program_result r =
      run_jex_in(scratch, c, "/usr/bin/prlimit", {"--fsize=1024", jex_binary});
  EXPECT_EQ("jex: can't write the listing jexdup.tmp: File too large\n", r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::set<std::string>{},
            test_support::entries(scratch.path_of("out")));
}

TEST(JexListingFile, StandardOutputThatCantBeWrittenIsStatusOne) {
  scratch_dir scratch;
  make_tree(scratch, {dir("c"), dir("out"), file("c/A")});
  jex_case c{.name = "", .drives = "C=../c"};
  // After -c and its command, sh takes the next argument as $0, here the path of jex. exec puts
  // jex in the place of the shell, so the status is its own. Writes to /dev/full fail with "No
  // space left on device". Arguments of the row wouldn't reach jex this way, since the command
  // passes on only $0; this case has none.
  program_result r = run_jex_in(scratch, c, "/bin/sh",
                                {"-c", "exec \"$0\" >/dev/full", jex_binary});
  EXPECT_EQ("jex: can't write standard output: No space left on device\n",
            r.err);
  EXPECT_EQ(1, r.status);
}

// True when a process whose current directory is cwd holds an unnamed file
// open: the listing being written.
bool writing_unnamed_file(const std::string& cwd) {
  // Looks at every entry of /proc, Linux's table of running processes, for one that works in cwd.
  // The kernel reports the resolved path there, so cwd must be spelled without symbolic links to
  // be recognized.
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    // Reading the link fails for entries that aren't processes, for processes of other users, and
    // for one that has just ended. The error_code form returns an empty path then instead of
    // throwing, and the entry is skipped.
    if (std::filesystem::read_symlink(proc.path() / "cwd", ec) != cwd || ec) {
      continue;
    }
    for (const auto& fd :
         std::filesystem::directory_iterator(proc.path() / "fd", ec)) {
      // A descriptor may be closed between listing and reading it. That gives an empty target,
      // which doesn't match.
      std::string target = std::filesystem::read_symlink(fd.path(), ec);
      // Linux shows a file opened without a name as its directory followed by /# and a number, so
      // this prefix tells it from a named file in the same directory.
      if (target.rfind(cwd + "/#", 0) == 0) {
        return true;
      }
    }
  }
  return false;
}

TEST(JexListingFile, KilledOutrightLeavesNothingBehind) {
  scratch_dir scratch;
  make_tree(scratch, {dir("c"), dir("out")});
  // 100 directories with 150 files each, 15000 records in all, keep jex writing long enough for
  // the signal to arrive before the listing is finished.
  for (int d = 0; d < 100; ++d) {
    std::string sub = "c/D" + std::to_string(d);
    scratch.make_dir(sub);
    for (int f = 0; f < 150; ++f) {
      scratch.write_file(sub + "/F" + std::to_string(f), "");
    }
  }
  // The options are put together here because run_jex_in has no way to pass the signal. TZ isn't
  // set, as no date in the listing is ever compared.
  run_options options;
  options.cwd = scratch.path_of("out");
  options.env = {{"JEXDRIVES", "C=../c"}};
  options.signal_number = SIGKILL;
  std::string cwd = options.cwd;
  // The condition keeps its own copy of the path. A reference into options would tie the function
  // stored there to the very object that holds it, and would dangle if options were copied and the
  // first one destroyed.
  options.signal_when = [cwd] { return writing_unnamed_file(cwd); };
  // The kill must come while the listing is being written.
  program_result r =
      test_support::run_until_signalled(jex_binary, {"-upp"}, options, [&] {
        // A run that finished before the kill has put its listing in out/. It is removed so that
        // the final check sees only what the killed run left.
        if (scratch.exists("out/jexdup.tmp")) {
          scratch.remove("out/jexdup.tmp");
        }
      });
  // SIGKILL can't be caught, so jex gets no chance to tidy up. That out/ is empty afterwards
  // depends on the listing having no name while it is written: the kernel frees such a file when
  // its last descriptor closes.
  ASSERT_EQ(SIGKILL, r.signal) << "jex ended each time before it was killed";
  EXPECT_EQ(std::set<std::string>{},
            test_support::entries(scratch.path_of("out")));
}

// Runs as an unprivileged user, who can be kept out of a directory: as
// root (which reads everything) through setpriv, as anyone else directly.
program_result run_unprivileged(const scratch_dir& scratch, const jex_case& c) {
  if (geteuid() != 0) {
    return run_jex_in(scratch, c);
  }
  // The tree must be reachable for that user; the binary, too.
  chmod(scratch.path().c_str(), 0755);
  // The copy is made once for each scratch directory. The thread tests call this function many
  // times with the same one.
  if (!scratch.exists("jex")) {
    scratch.copy_in(jex_binary, "jex");
  }
  // setpriv changes the user and group and then runs the copy. Root's supplementary groups must be
  // dropped as well, since they could still open a directory to it. The new user owns nothing in
  // the tree, so a caller that wants a listing has to make out/ writable for everyone first.
  return run_jex_in(scratch, c, "/usr/bin/setpriv",
                    {"--reuid=65534", "--regid=65534", "--clear-groups",
                     scratch.path_of("jex")});
}

TEST(JexUnprivileged, UnreadableDirectoryIsAWarningAndTheWalkGoesOn) {
  scratch_dir scratch;
  make_tree(scratch, {dir("c"), dir("out"), file("c/A"), dir("c/SECRET"),
                      file("c/SECRET/HIDDEN"), dir("c/Z"), file("c/Z/B")});
  // jex may run as a user who doesn't own out/, and the listing has to be created there.
  scratch.set_mode("out", 0777);
  // The directory is closed only after make_tree has put a file in it, which an ordinary user
  // couldn't do afterwards.
  scratch.set_mode("c/SECRET", 0);
  jex_case c{.name = "", .args = {"-upp"}, .drives = "C=../c"};
  program_result r = run_unprivileged(scratch, c);
  // Two messages are expected for the one directory: a warning when it can't be read, and the
  // count at the end of the walk. The closed directory gets no record, C:\Z after it is still
  // listed, and the status is 0.
  EXPECT_EQ(
      "jex: warning: can't read C:\\SECRET: Permission denied\n"
      "jex: passed over 1 directory that can't be read: C:\\SECRET\n",
      r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(listing_builder()
                .dir("C:")
                .file("A", 1, d93, t93)
                .dir("C:\\Z")
                .file("B", 1, d93, t93)
                .bytes,
            scratch.read_file("out/jexdup.tmp"));
}

TEST(JexUnprivileged, CurrentDirectoryThatCantBeWrittenIsStatusOne) {
  scratch_dir scratch;
  make_tree(scratch, {dir("c"), dir("out"), file("c/A")});
  // Readable and searchable, but not writable: jex can start there and reach ../c, and only
  // creating the listing fails.
  scratch.set_mode("out", 0555);
  jex_case c{.name = "", .args = {"-upp"}, .drives = "C=../c"};
  program_result r = run_unprivileged(scratch, c);
  EXPECT_EQ("jex: can't write the listing jexdup.tmp: Permission denied\n",
            r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::set<std::string>{},
            test_support::entries(scratch.path_of("out")));
}

// The usage and the version: printed on standard output, whatever else the
// command line holds, and nothing is walked or written. The status is 0,
// but 2 with -upp: whoever asked for a listing gets none, so that no
// listing is taken for this run's.
class JexUsage : public testing::TestWithParam<jex_case> {};

TEST_P(JexUsage, PrintsAndStops) {
  const jex_case& c = GetParam();
  scratch_dir scratch;
  // No drive directory is made. A run that tried to search would complain about the missing one,
  // and the comparison of standard error would show it.
  scratch.make_dir("out");
  program_result r = run_jex_in(scratch, c);
  EXPECT_EQ(c.status, r.status);
  EXPECT_EQ(c.err, r.err);
  // The word "usage" in a row is a marker, not the expected output. For those rows only the
  // beginning of the help text and the mention of two options are checked, so the rest can be
  // reworded freely; the other rows are compared in full.
  if (c.out == "usage") {
    EXPECT_EQ(0u, r.out.find("Finds files on DOS drives.\n"
                             "Usage: jex [-l] [-m] [-upp] [PARAMETER ...]\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("--help"));
    EXPECT_NE(std::string::npos, r.out.find("--version"));
  } else {
    EXPECT_EQ(c.out, r.out);
  }
  EXPECT_EQ(std::set<std::string>{},
            test_support::entries(scratch.path_of("out")));
}

// Begins with the quote that closes the option's name, so a row writes the opening quote and the
// option and then appends this.
const std::string unknown_option_tail =
    "'\nUsage: jex [-l] [-m] [-upp] [PARAMETER ...]; jex -? tells more\n";

// Stands after unknown_option_tail because some rows append that string while the array is being
// initialized; above it they would read a string not yet constructed.
const jex_case usage_cases[] = {
    {.name = "QuestionMark", .args = {"-?"}, .out = "usage"},
    {.name = "SlashQuestionMark", .args = {"/?"}, .out = "usage"},
    {.name = "Help", .args = {"--help"}, .out = "usage"},
    {.name = "HelpAmongParameters",
     .args = {"-upp", "C:", "--help"},
     .out = "usage",
     .status = 2},
    {.name = "QuestionMarkWithTheListingIsNoSuccess",
     .args = {"-upp", "C: -?"},
     .out = "usage",
     .status = 2},
    {.name = "HelpWithoutTheListing", .args = {"C:", "--help"}, .out = "usage"},
    {.name = "HelpWithoutTable",
     .args = {"--help"},
     .out = "usage",
     .drives = "malformed"},
    {.name = "Version", .args = {"--version"}, .out = "jex 1.0\n"},
    {.name = "VersionAmongParameters",
     .args = {"-upp", "--version", "*.EXE"},
     .out = "jex 1.0\n",
     .status = 2},
    {.name = "VersionInOneArgument",
     .args = {"C: --version"},
     .out = "jex 1.0\n"},
    {.name = "SingleDashVersionIsUnknown",
     .args = {"-version"},
     .err = "jex: unknown option `-version" + unknown_option_tail,
     .status = 2},
    {.name = "SlashHelpIsUnknown",
     .args = {"/help"},
     .err = "jex: unknown option `/help" + unknown_option_tail,
     .status = 2},
    {.name = "LongOptionsAreWhole",
     .args = {"--versions"},
     .err = "jex: unknown option `--versions" + unknown_option_tail,
     .status = 2},
};

INSTANTIATE_TEST_SUITE_P(Jex, JexUsage, testing::ValuesIn(usage_cases),
                         [](const auto& row) { return row.param.name; });

// The walk on several threads: the same listing, the same messages in the
// same order, whatever the number of threads.

// A tree that gives the threads work to share and something to pass over
// in many places, so that threads reading ahead meet them out of order:
// directories that can't be read (listed in locked), one that can be read
// but not searched, names that fold together (files and directories),
// links to files and directories, names DOS can't show, a FIFO, and a path
// deeper than DOS reaches.
std::vector<node> busy_tree(std::vector<std::string>& locked) {
  // Paths are added to locked and nothing is closed here. The caller changes the modes when the
  // whole tree exists, since the files inside the closed directories couldn't be created later by
  // an ordinary user.
  std::vector<node> t;
  for (int a = 0; a < 12; ++a) {
    std::string da = "c/D" + std::to_string(a);
    t.push_back(dir(da));
    for (int f = 0; f < 20; ++f) {
      // Each file in the directory has a size and date of its own: F0.TXT is empty and dated 10
      // March 1993, F19.TXT has 19 bytes and a date 703 days later. A record that took another
      // file's data would thus show up in the comparison.
      t.push_back(file(da + "/F" + std::to_string(f) + ".TXT",
                       std::string(f, 'x'), default_mtime + f * 86400 * 37));
    }
    for (int b = 0; b < 5; ++b) {
      std::string db = da + "/s" + std::to_string(b);
      t.push_back(dir(db));
      for (int f = 0; f < 10; ++f) {
        t.push_back(file(db + "/g" + std::to_string(f), "y"));
      }
      // Both names are SAME.TXT to DOS, so one of them must be given the alias SAME~1.TXT, the
      // same one on every run.
      if ((a + b) % 4 == 0) {
        t.push_back(file(db + "/Same.txt"));
        t.push_back(file(db + "/same.TXT"));
      }
      // Gives nine links, in subdirectories such as D1/s1 and D2/s3. Each leads back to its parent
      // directory, so a walk that followed it would go round in circles.
      if ((a * b) % 5 == 1) {
        t.push_back(link(db + "/up", ".."));
      }
      if ((a + b) % 3 == 0) {
        t.push_back(file(db + "/long name " + std::to_string(b) + ".html"));
      }
      // Holds for six of the twelve directories, D0, D2, D4, D6, D8 and D10. The first in walk
      // order is D0/s3/LOCKED, which is the example named in the expected summary.
      if (b == 3 && a % 2 == 0) {
        t.push_back(dir(db + "/LOCKED"));
        t.push_back(file(db + "/LOCKED/X"));
        locked.push_back(db + "/LOCKED");
      }
    }
    // Two directories that are one name to DOS. The one in capitals keeps it and is empty; the
    // other is listed as GAMES~1 with the file Z, so a mix-up of the two would move the file.
    if (a % 3 == 0) {
      t.push_back(dir(da + "/GAMES"));
      t.push_back(dir(da + "/games"));
      t.push_back(file(da + "/games/Z"));
    }
    t.push_back(link(da + "/dangling", "nowhere"));
  }
  t.push_back(fifo("c/D5/pipe"));
  t.push_back(dir("c/D7/NOSEARCH"));
  t.push_back(file("c/D7/NOSEARCH/A"));
  t.push_back(dir("c/D7/NOSEARCH/SUB"));
  std::string deep = "c/DEEP";
  t.push_back(dir(deep));
  // C:\DEEP is 7 bytes and each level adds 3, so level 19 reaches 64 bytes and is entered, while
  // level 20 would be 67 and is passed over. The levels below it are never reached, so the message
  // counts a single directory.
  for (int i = 0; i < 34; ++i) {
    deep += "/L" + std::to_string(i % 10);
    t.push_back(dir(deep));
    t.push_back(file(deep + "/F"));
  }
  return t;
}

struct walk_outcome {
  std::string out, err, listing;
  int status;
};

// Takes the listing out of the directory after reading it. The runs of a comparison share one
// scratch directory, and a run that wrote no listing must yield an empty string instead of the one
// left by the run before.
walk_outcome walk_outcome_of(const scratch_dir& scratch, const jex_case& c,
                             const program_result& r) {
  walk_outcome w{r.out, r.err, "", r.status};
  if (wants_listing(c) && scratch.exists("out/jexdup.tmp")) {
    w.listing = scratch.read_file("out/jexdup.tmp");
    scratch.remove("out/jexdup.tmp");
  }
  return w;
}

// EXPECT and not ASSERT, so that a difference in one part doesn't hide the others. The number of
// threads is added to each message because the caller's loop can't be seen in it.
void expect_same_outcome(const walk_outcome& expected, const walk_outcome& w,
                         const char* threads) {
  EXPECT_EQ(expected.out, w.out) << threads << " threads";
  EXPECT_EQ(expected.err, w.err) << threads << " threads";
  EXPECT_EQ(expected.listing, w.listing) << threads << " threads";
  EXPECT_EQ(expected.status, w.status) << threads << " threads";
}

TEST(JexThreads, SameListingAndMessagesWithOneTwoOrEightThreads) {
  scratch_dir scratch;
  // Two calls, because busy_tree gives only what lies below c, and that directory has to exist
  // before.
  make_tree(scratch, {dir("c"), dir("out")});
  std::vector<std::string> locked;
  make_tree(scratch, busy_tree(locked));
  scratch.set_mode("out", 0777);
  for (const std::string& path : locked) {
    scratch.set_mode(path, 0);
  }
  // Read permission without search permission: the names in the directory can be read, but nothing
  // in it can be examined or opened. That is how the file A comes to be reported as an entry that
  // changed and SUB as a directory that can't be read.
  scratch.set_mode("c/D7/NOSEARCH", 0444);
  // The three command lines cover the listing of everything, the paths on standard output, and a
  // listing narrowed by a pattern and an exclusion.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-upp"}, std::vector<std::string>{},
        std::vector<std::string>{"-upp", "*.TXT", "!F1*"}}) {
    // The run on one thread is the standard for the others. The same case is used again below with
    // nothing changed but the number of threads.
    jex_case c{.name = "", .args = args, .drives = "C=../c", .threads = "1"};
    walk_outcome one =
        walk_outcome_of(scratch, c, run_unprivileged(scratch, c));
    EXPECT_EQ(0, one.status);
    // Two empty results would be equal as well, so the standard itself must hold something, in the
    // listing or on standard output, wherever this command line puts it.
    EXPECT_FALSE((wants_listing(c) ? one.listing : one.out).empty());
    // The whole walk on one thread met everything the tree holds.
    for (const char* said :
         args.size() != 1
             ? std::vector<const char*>{}
             : std::vector<const char*>{
                   "jex: warning: can't read C:\\D0\\S3\\LOCKED: Permission "
                   "denied\n",
                   "jex: warning: can't read C:\\D7\\NOSEARCH\\SUB: Permission "
                   "denied\n",
                   "jex: passed over 7 directories that can't be read, for "
                   "example "
                   "C:\\D0\\S3\\LOCKED\n",
                   "symbolic links", "special file", "directory deeper than",
                   "entry that changed while it was read: "
                   "C:\\D7\\NOSEARCH\\A\n"}) {
      // Looked for only with -upp alone, the one command line of a single argument; the list is
      // empty for the others. The seven unreadable directories are the six named LOCKED and
      // NOSEARCH\SUB. Some entries are mere fragments of a message, which leaves its count and
      // example open.
      EXPECT_NE(std::string::npos, one.err.find(said)) << said;
    }
    // The long names, and the names one directory holds twice, listed by
    // their aliases.
    if (args.size() == 1) {
      for (const char* alias : {"LONGNA~1.HTM", "SAME~1.TXT", "GAMES~1"}) {
        EXPECT_NE(std::string::npos, one.listing.find(alias)) << alias;
      }
    }
    // The counts are repeated because threads are scheduled differently from run to run, so a
    // fault in the order may show in one run and not in the next.
    for (const char* threads : {"2", "8", "2", "8", "8"}) {
      c.threads = threads;
      walk_outcome many =
          walk_outcome_of(scratch, c, run_unprivileged(scratch, c));
      expect_same_outcome(one, many, threads);
    }
  }
}

TEST(JexThreads, SampleDriveListedAlikeWithOneTwoOrEightThreads) {
  scratch_dir scratch;
  scratch.make_dir("out");
  // The case keeps only a pointer into this string, so the string must live as long as the runs
  // do.
  std::string drives = std::string("C=") + SAMPLE_DIR;
  jex_case c{.name = "", .args = {"-upp"}, .drives = drives.c_str()};
  // Filled in the first round, which is why "1" has to stay first in the list below: the later
  // rounds compare against it.
  walk_outcome one;
  for (const char* threads : {"1", "2", "8"}) {
    c.threads = threads;
    walk_outcome w = walk_outcome_of(scratch, c, run_jex_in(scratch, c));
    if (threads[0] == '1') {
      one = w;
      EXPECT_EQ("", one.err);
      // The listing must begin with the record of the root, length 2 and C:. The literal is split
      // in two because C is also a hexadecimal digit and would otherwise be read as part of the
      // escape.
      EXPECT_EQ(0u, one.listing.find("\x02"
                                     "C:"));
    } else {
      expect_same_outcome(one, w, threads);
    }
  }
}

// Eight threads, a tree 30 directories deep and a process limit of 7
// descriptors, which leaves the walk two beside the standard streams, the
// listing and the start directory: readers wait for each other's
// descriptors and nothing is reported, whatever the depth.
TEST(JexThreads, FewDescriptorsAreWaitedForWhateverTheDepth) {
#ifdef QORL_TEST_UNDER_ASAN
  // The sanitizers' runtime checks memory through a pipe of its own, which
  // a jex starved of descriptors can't give it; their report would be
  // theirs, not jex's.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  scratch_dir scratch;
  make_tree(scratch, {dir("c"), dir("out")});
  std::string path = "c";
  // Each level has two side directories and one that leads further down, each with a file. The
  // deepest paths have 2 + 30 * 2 = 62 bytes, within the 66 that are still entered, so nothing is
  // passed over for its depth and standard error can be expected to be empty.
  for (int level = 0; level < 30; ++level) {
    for (const char* side : {"/B", "/C"}) {
      scratch.make_dir(path + side);
      scratch.write_file(path + side + "/F", "f");
    }
    path += "/A";
    scratch.make_dir(path);
    scratch.write_file(path + "/G", "g");
  }
  // The standard is taken without the limit on descriptors, so what the limited runs are compared
  // with can't itself have suffered from it.
  jex_case c{.name = "", .args = {"-upp"}, .drives = "C=../c", .threads = "1"};
  walk_outcome one = walk_outcome_of(scratch, c, run_jex_in(scratch, c));
  EXPECT_EQ("", one.err);
  EXPECT_EQ(0, one.status);
  for (const char* threads : {"1", "2", "8"}) {
    c.threads = threads;
    // Standard error is part of the comparison and was empty without the limit. A single complaint
    // about too many open files, or a directory missing from the listing, makes the run differ.
    walk_outcome w = walk_outcome_of(
        scratch, c,
        run_jex_in(scratch, c, "/usr/bin/prlimit", {"--nofile=7", jex_binary}));
    expect_same_outcome(one, w, threads);
  }
}

// shown: the setting as the message shows it, when not as it is.
jex_case threads_refused(const char* setting, const char* shown = nullptr) {
  // Case without a tree or arguments: the setting is refused whatever is to be searched, with
  // status 2 and nothing on standard output. The setting is kept as a pointer, so it has to be a
  // literal or otherwise outlive the case.
  return {.name = "",
          .err = std::string("jex: JEXTHREADS is `") +
                 (shown != nullptr ? shown : setting) +
                 "'; it must be a number of threads from 1 to 16\n",
          .status = 2,
          .drives = "C=../c",
          .threads = setting};
}

TEST(JexThreads, SettingMustBeANumberOfThreads) {
  // 0 and 17 lie just outside the range, and 100000000000 doesn't fit in 32 bits, so it mustn't
  // wrap round to a valid number. The space before 3, the plus sign and the x after 2 are there
  // because strtol would let them pass or stop at them without complaint.
  for (const char* setting :
       {"0", "17", "100000000000", "two", "2x", "-1", " 3", "+4"}) {
    // These cases have no names, and a failure is reported at a line inside check_case. The trace
    // adds the setting that was being tried.
    SCOPED_TRACE(setting);
    check_case(threads_refused(setting));
  }
  // A setting that would retitle the terminal is shown escaped.
  check_case(threads_refused("\x1b]0;title\a", "\\x1b]0;title\\a"));
  // Accepted are both ends of the range, a leading zero, and an empty value, which is not treated
  // as a bad number. The search must then work as usual and print the one file.
  for (const char* setting : {"1", "16", "03", ""}) {
    SCOPED_TRACE(setting);
    check_case({.name = "",
                .tree = {file("c/A")},
                .out = "C:\\A\n",
                .drives = "C=../c",
                .threads = setting});
  }
}

}  // namespace
