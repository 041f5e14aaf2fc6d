// The table of formats: each row one kind, and the manual page's list of
// the extensions -m looks into the very list of the table.
#include "dosfs/formats.h"

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "gtest/gtest.h"

namespace {

TEST(Formats, EachRowIsOneKindAndTheRawImageEndsTheContainers) {
  bool containers_over = false;
  const dosfs::format* last_container = nullptr;
  for (const dosfs::format& f : dosfs::formats()) {
    SCOPED_TRACE(f.name);
    int kinds = (f.unwrap != nullptr) + (f.partitions != nullptr) +
                (f.probe != nullptr);
    EXPECT_EQ(1, kinds);
    if (f.unwrap != nullptr) {
      // The look at the disk comes after every container's.
      EXPECT_FALSE(containers_over);
      last_container = &f;
    } else {
      containers_over = true;
    }
    EXPECT_TRUE(f.probe != nullptr || !f.in_partitions);
  }
  ASSERT_NE(nullptr, last_container);
  EXPECT_STREQ("raw image", last_container->name);
}

// The extensions of the table, as a set of ".EXT".
std::set<std::string> table_extensions() {
  std::set<std::string> all;
  for (const dosfs::format& f : dosfs::formats()) {
    for (const char* ext : f.extensions) {
      if (ext != nullptr) {
        EXPECT_TRUE(all.insert(std::string(".") + ext).second) << ext;
      }
    }
  }
  return all;
}

// The manual page names the extensions of -m, each as ".Ql .EXT", between
// "whose DOS name ends in" and "and which holds".
TEST(Formats, ManualPageListsTheExtensionsOfTheTable) {
  std::ifstream in(QORL_MAN_DIR "/jex.1");
  ASSERT_TRUE(in);
  std::string page((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  std::size_t from = page.find("whose host name ends in");
  std::size_t to = page.find("and which holds", from);
  ASSERT_NE(std::string::npos, from);
  ASSERT_NE(std::string::npos, to);
  std::set<std::string> listed;
  for (std::size_t at = page.find(".Ql .", from); at < to;
       at = page.find(".Ql .", at + 1)) {
    std::size_t end = page.find_first_of(" \n", at + 4);
    EXPECT_TRUE(listed.insert(page.substr(at + 4, end - at - 4)).second);
  }
  EXPECT_EQ(table_extensions(), listed);
}

}  // namespace
