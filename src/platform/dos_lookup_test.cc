#include "platform/dos_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/code_page_scope.h"
#include "support/scratch_dir.h"

namespace platform {
namespace {

// Lookups of a DOS name in one directory.
struct lookup_case {
  const char* name;
  std::vector<std::string> entries;  // files in the directory
  const char* dos_name;              // what is looked up
  const char* found;                 // host name found; null for none
};

void PrintTo(const lookup_case& c, std::ostream* os) {
  *os << c.name;
}

const lookup_case lookup_cases[] = {
    {"ExactName", {"README.TXT"}, "README.TXT", "README.TXT"},
    {"LowerCaseHostName", {"readme.txt"}, "README.TXT", "readme.txt"},
    {"MixedCaseHostName", {"ReadMe.txt"}, "README.TXT", "ReadMe.txt"},
    {"ExactWinsOverOthers",
     {"readme.txt", "README.TXT"},
     "README.TXT",
     "README.TXT"},
    // Of two names of one DOS name, the first as bytes keeps it; the
    // other is found by its alias.
    {"TwoCaseVariantsFirstAsBytes",
     {"readme.txt", "Readme.txt"},
     "README.TXT",
     "Readme.txt"},
    {"TheOtherByItsAlias",
     {"readme.txt", "Readme.txt"},
     "README~1.TXT",
     "readme.txt"},
    {"LongNameByItsAlias",
     {"Long Filename Document.txt", "LONGFI~1.TXT.bak"},
     "LONGFI~1.TXT",
     "Long Filename Document.txt"},
    {"AliasCaseBlind",
     {"Long Filename Document.txt"},
     "longfi~1.txt",
     "Long Filename Document.txt"},
    {"AliasThatMeetsARealNameSkipsIt",
     {"Long Filename Document.txt", "LONGFI~1.TXT"},
     "LONGFI~2.TXT",
     "Long Filename Document.txt"},
    {"Missing", {"other"}, "README.TXT", nullptr},
    // Names beyond ASCII, in code page 437: é is "\xc3\xa9" in UTF-8,
    // "\x82" in the page, and É "\x90".
    {"Utf8LowerCaseFound",
     {"caf\xc3\xa9.txt"},
     "CAF\x90.TXT",
     "caf\xc3\xa9.txt"},
    {"Utf8UpperCaseFound",
     {"CAF\xc3\x89.TXT"},
     "CAF\x90.TXT",
     "CAF\xc3\x89.TXT"},
    {"CodePageBytesFound", {"caf\x82.txt"}, "CAF\x90.TXT", "caf\x82.txt"},
    {"CodePageUpperCaseFound", {"CAF\x90.TXT"}, "CAF\x90.TXT", "CAF\x90.TXT"},
    {"LowerCaseDosNameFolded",
     {"CAF\xc3\x89.TXT"},
     "caf\x82.txt",
     "CAF\xc3\x89.TXT"},
    {"RawSigmaFoundByItsUpperCase", {"\xe5.txt"}, "\xe4.TXT", "\xe5.txt"},
    {"Utf8SpellingWinsOverCodePageBytes",
     {"CAF\x90.TXT", "CAF\xc3\x89.TXT"},
     "CAF\x90.TXT",
     "CAF\xc3\x89.TXT"},
    {"Utf8AndCodePageVariantsFirstAsBytes",
     {"caf\xc3\xa9.txt", "caf\x82.TXT"},
     "CAF\x90.TXT",
     "caf\x82.TXT"},
    {"OtherLetterNotFound", {"caf\xc3\xa8.txt"}, "CAF\x90.TXT", nullptr},
    {"NameWithoutDosBytesNeverFound",
     {"\xe2\x82\xac.txt"},
     "\xee.TXT",
     nullptr},
    {"DotNeverLookedUp", {"x"}, ".", nullptr},
    {"DotDotNeverLookedUp", {"x"}, "..", nullptr},
    {"EmptyNeverLookedUp", {"x"}, "", nullptr},
    {"SlashNeverLookedUp", {"x"}, "x/../x", nullptr},
};

class FindDosEntry : public testing::TestWithParam<lookup_case> {};

TEST_P(FindDosEntry, ExactNameFirstThenTheOneCaseVariant) {
  const lookup_case& c = GetParam();
  test_support::code_page_scope page("437");
  test_support::scratch_dir dir;
  for (const std::string& e : c.entries) {
    dir.write_file(e, e);
  }
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string host_name;
  bool found = find_dos_entry(fd, c.dos_name, host_name);
  ASSERT_EQ(c.found != nullptr, found);
  // Asked what it examined, the same entry, as fstatat sees it: each file
  // holds its own name.
  std::string examined_name;
  struct stat st {};
  ASSERT_EQ(found, find_dos_entry(fd, c.dos_name, examined_name, &st));
  if (found) {
    EXPECT_EQ(c.found, host_name);
    EXPECT_EQ(c.found, examined_name);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(static_cast<off_t>(std::strlen(c.found)), st.st_size);
    int file = open_dos_entry(fd, c.dos_name, O_RDONLY);
    EXPECT_GE(file, 0);
    close(file);
  } else {
    EXPECT_EQ(-1, open_dos_entry(fd, c.dos_name, O_RDONLY));
  }
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Lookups, FindDosEntry, testing::ValuesIn(lookup_cases),
                         [](const auto& row) { return row.param.name; });

TEST(OpenDosEntry, NeverFollowsASymbolicLink) {
  test_support::scratch_dir dir;
  dir.write_file("target", "x");
  ASSERT_EQ(0, symlink("target", dir.path_of("LINK").c_str()));
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(-1, open_dos_entry(fd, "LINK", O_RDONLY));
  EXPECT_EQ(ELOOP, errno);
  close(fd);
}

TEST(AsciiUpper, FoldsAsciiLettersOfAWholeText) {
  EXPECT_EQ("README.TXT", ascii_upper(std::string_view("ReadMe.txt")));
  EXPECT_EQ("\xe4X[A-Z]", ascii_upper(std::string_view("\xe4x[a-Z]")));
  EXPECT_EQ("", ascii_upper(std::string_view("")));
}

TEST(FindDosEntry, NothingIsFoundInACodePageThatCantBeUsed) {
  test_support::code_page_scope page("1252");
  test_support::scratch_dir dir;
  dir.write_file("README.TXT", "");
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string host_name;
  EXPECT_FALSE(find_dos_entry(fd, "README.TXT", host_name));
  close(fd);
}

// The names of one directory, as the lookup and the resolver of DOS paths
// share them: every entry under its DOS name, aliases included, with its
// type; read through any descriptor of the directory.
TEST(DosNamesOf, EveryEntryByItsDosNameWithItsType) {
  test_support::code_page_scope page("437");
  test_support::scratch_dir dir;
  dir.write_file("readme.txt", "");
  dir.write_file("Readme.txt", "");
  dir.write_file("Long Filename Document.txt", "");
  dir.make_dir("sub");
  int fd = open(dir.path().c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::shared_ptr<const dos_directory_names> names = dos_names_of(fd);
  close(fd);
  ASSERT_NE(nullptr, names);
  struct expected {
    const char* dos_name;
    const char* host_name;
    unsigned char type;
  };
  const expected entries[] = {
      {"LONGFI~1.TXT", "Long Filename Document.txt", DT_REG},
      {"README.TXT", "Readme.txt", DT_REG},
      {"README~1.TXT", "readme.txt", DT_REG},
      {"SUB", "sub", DT_DIR},
  };
  ASSERT_EQ(std::size(entries), names->entries.size());
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    SCOPED_TRACE(entries[i].dos_name);
    const dos_directory_names::entry& e = names->entries[i];
    EXPECT_STREQ(entries[i].dos_name, e.dos_name);
    EXPECT_STREQ(entries[i].host_name, names->host_name_of(e));
    EXPECT_EQ(entries[i].type, e.type);
    EXPECT_EQ(&e, names->find(entries[i].dos_name));
  }
  EXPECT_EQ(nullptr, names->find("README"));
  EXPECT_EQ(nullptr, names->find("README.TXTX"));
  EXPECT_EQ(nullptr, names->find("LONGFILENAME.TXT"));
}

TEST(DosNamesOf, KeptWhileTheDirectoryStaysAsItIsReadAgainOnceItChanges) {
  test_support::code_page_scope page("437");
  test_support::scratch_dir dir;
  dir.write_file("one.txt", "");
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::shared_ptr<const dos_directory_names> first = dos_names_of(fd);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, dos_names_of(fd));
  dir.write_file("two.txt", "");
  // A file added within the same tick of the file system's clock may leave
  // the times as they were: the test moves them on itself.
  const timespec times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(0, futimens(fd, times));
  std::shared_ptr<const dos_directory_names> again = dos_names_of(fd);
  close(fd);
  ASSERT_NE(nullptr, again);
  EXPECT_NE(first, again);
  EXPECT_NE(nullptr, again->find("TWO.TXT"));
  // What was handed out stays as it was read.
  EXPECT_EQ(nullptr, first->find("TWO.TXT"));
  EXPECT_NE(nullptr, first->find("ONE.TXT"));
}

// More directories than are kept, looked up from several threads at once:
// each lookup finds its own directory's entry (and ThreadSanitizer sees
// the names kept and let go).
TEST(DosNamesOf, SeveralThreadsAtOnceFindEachDirectorysOwnEntries) {
  test_support::code_page_scope page("437");
  test_support::scratch_dir dir;
  constexpr int dirs = 40;
  std::vector<int> fds;
  for (int d = 0; d < dirs; ++d) {
    std::string name = "d" + std::to_string(d);
    dir.make_dir(name);
    dir.write_file(name + "/file" + std::to_string(d) + ".txt", "");
    fds.push_back(open(dir.path_of(name).c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (int d = 0; d < dirs; ++d) {
          int at = (d * 7 + t * 3 + round) % dirs;
          std::string host_name;
          if (!find_dos_entry(fds[at],
                              ("FILE" + std::to_string(at) + ".TXT").c_str(),
                              host_name) ||
              host_name != "file" + std::to_string(at) + ".txt") {
            ++wrong;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int fd : fds) {
    close(fd);
  }
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace platform
