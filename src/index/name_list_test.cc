#include "index/name_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "listing/listing_format.h"
#include "listing/reader.h"
#include "platform/random.h"
#include "run/start_run.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/file_records.h"
#include "store/node_arena.h"
#include "support/level_model.h"

namespace {

using namespace qorl;
using store::vaddr;

// One file as the tests feed it to the index.
struct file_entry {
  std::string dir;
  std::string name;
  std::uint32_t size;
};

// A listing in memory, in the layout jex writes: a directory record
// whenever the directory changes, then the file record.
std::string listing_of(const std::vector<file_entry>& files) {
  std::string bytes;
  const std::string* dir = nullptr;
  for (const file_entry& f : files) {
    if (dir == nullptr || *dir != f.dir) {
      bytes += static_cast<char>(f.dir.size());
      bytes += f.dir;
      dir = &f.dir;
    }
    std::uint8_t fixed[listing_format::file_fixed_size];
    listing_format::put_le16(fixed, 0x3000);      // time 06:00
    listing_format::put_le16(fixed + 2, 0x1A6A);  // date 10 March 1993
    listing_format::put_le32(fixed + 4, f.size);
    bytes += static_cast<char>(listing_format::file_flag | f.name.size());
    bytes.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
    bytes += f.name;
  }
  return bytes;
}

// Reads a listing through the real reader, which hands each file that is
// not ignorable to add_file.
void index_listing(const std::vector<file_entry>& files) {
  std::string bytes = listing_of(files);
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_NE(nullptr, file);
  listing::read_listing(file);
  std::fclose(file);
}

// Indexes one file directly, as the reader does, in the current directory.
void add_one_file(const std::string& name, std::uint32_t size) {
  index::add_file(reinterpret_cast<const std::uint8_t*>(name.data()),
                  name.size(), size, 0, 0, store::current_dir);
  ++run_state::stats.file_count;
}

// What a node holds, with the record it finds; index is the file's place
// in the listing among the indexed files.
struct node_key {
  std::string name;
  std::uint32_t size;
  std::string dir;
  std::uint32_t index;
};

node_key key_of(vaddr v) {
  const index::name_node* node = index::node_at(v);
  const auto* name = reinterpret_cast<const char*>(node->name);
  std::uint32_t i = store::record_index_of(node->record_index, v);
  const store::file_record* record = store::record_of(i);
  return {std::string(name, strnlen(name, index::name_size)), record->size,
          store::dir_path(record->directory), i};
}

// The order the list keeps: by name, then by size with -i, then by
// directory; equal keys in listing order. std::string compares its bytes
// as unsigned.
bool goes_before(const node_key& a, const node_key& b) {
  if (a.name != b.name) {
    return a.name < b.name;
  }
  if (run_state::options.i >= 1 && a.size != b.size) {
    return a.size < b.size;
  }
  if (a.dir != b.dir) {
    return a.dir < b.dir;
  }
  return a.index < b.index;
}

// The nodes of one level, from list_head up to list_end (excluded). Stops
// after limit nodes, so that a broken list can't loop; reached_end tells
// whether list_end ended the walk.
std::vector<vaddr> level_nodes(unsigned level, std::size_t limit,
                               bool& reached_end) {
  std::vector<vaddr> nodes;
  vaddr v = index::node_at(index::list_head)->forward[level];
  while (v != index::list_end && v != 0 && nodes.size() <= limit) {
    nodes.push_back(v);
    v = index::node_at(v)->forward[level];
  }
  reached_end = v == index::list_end;
  return nodes;
}

// Checks the invariants of the name list after inserts files: level 0 in
// order, each level a subsequence of the one below, inserts nodes on
// level 0, every level ending at list_end and list_end ending level 0.
testing::AssertionResult check_name_list(std::size_t inserts) {
  if (index::list_level > index::max_level) {
    return testing::AssertionFailure() << "list_level " << index::list_level;
  }
  if (index::node_at(index::list_end)->forward[0] != 0) {
    return testing::AssertionFailure() << "list_end does not end level 0";
  }
  std::vector<vaddr> below;
  for (unsigned level = 0; level <= index::max_level; ++level) {
    bool reached_end = false;
    std::vector<vaddr> nodes = level_nodes(level, inserts, reached_end);
    if (!reached_end) {
      return testing::AssertionFailure()
             << "level " << level << " does not end at list_end";
    }
    if (level == 0) {
      if (nodes.size() != inserts) {
        return testing::AssertionFailure()
               << nodes.size() << " nodes for " << inserts << " inserts";
      }
      for (std::size_t k = 1; k < nodes.size(); ++k) {
        node_key a = key_of(nodes[k - 1]);
        node_key b = key_of(nodes[k]);
        if (!goes_before(a, b)) {
          return testing::AssertionFailure()
                 << "level 0 out of order at node " << k << ": " << a.name
                 << " " << a.size << " " << a.dir << " #" << a.index
                 << " before " << b.name << " " << b.size << " " << b.dir
                 << " #" << b.index;
        }
      }
    } else {
      if (level > index::list_level && !nodes.empty()) {
        return testing::AssertionFailure()
               << "level " << level << " above list_level has nodes";
      }
      std::size_t k = 0;
      for (vaddr v : nodes) {
        while (k < below.size() && below[k] != v) {
          ++k;
        }
        if (k == below.size()) {
          return testing::AssertionFailure()
                 << "level " << level << " is not a subsequence of level "
                 << level - 1;
        }
        ++k;
      }
    }
    below = std::move(nodes);
  }
  return testing::AssertionSuccess();
}

// Level 0 as text: "name size dir #index" a node.
std::vector<std::string> level_zero() {
  bool reached_end = false;
  std::vector<std::string> lines;
  for (vaddr v : level_nodes(0, 1000, reached_end)) {
    node_key k = key_of(v);
    lines.push_back(k.name + " " + std::to_string(k.size) + " " + k.dir + " #" +
                    std::to_string(k.index));
  }
  return lines;
}

class NameList : public testing::Test {
 protected:
  void SetUp() override { start_run(platform::unseeded); }
  void TearDown() override {
    index::level_seed = platform::unseeded;
    index::link_each_file = false;
    index::batch_files = index::default_batch_files;
    store::release_pages();
    store::page_budget = platform::default_page_budget;
  }

  // A fresh run with the -i count given, its levels drawn from seed (as in
  // every run of the program with platform::unseeded).
  static void start_run(unsigned seed, unsigned i_count = 0) {
    index::level_seed = seed;
    run::start_run({.i = i_count});
  }
};

TEST_F(NameList, ListHeadHasANonZeroPageZeroAddress) {
  EXPECT_EQ(0u, index::list_head >> 16);
  EXPECT_NE(0u, index::list_head);
  std::uint8_t* head = store::translate(index::list_head);
  EXPECT_GE(head, store::page_zero);
  EXPECT_LT(head, store::page_zero + sizeof store::page_zero);
}

TEST_F(NameList, EmptyListIsHeadThenEnd) {
  const index::name_node* head = index::node_at(index::list_head);
  for (vaddr forward : head->forward) {
    EXPECT_EQ(index::list_end, forward);
  }
  EXPECT_EQ(std::string(12, '\0'),
            std::string(reinterpret_cast<const char*>(head->name), 12));
  const index::name_node* end = index::node_at(index::list_end);
  EXPECT_EQ(0xFE, end->name[0]);
  EXPECT_EQ(0, end->name[1]);
  EXPECT_EQ(0u, index::list_level);
  EXPECT_TRUE(check_name_list(0));
}

struct order_case {
  const char* name;
  unsigned i;  // the -i count
  std::vector<file_entry> files;
  std::vector<std::string> level_zero;  // "name size dir #index" a node
};

void PrintTo(const order_case& c, std::ostream* os) {
  *os << c.name;
}

const order_case order_cases[] = {
    {"DotSortsBeforeLetters",
     0,
     {{"C:", "AB", 1}, {"C:", "A.B", 2}, {"C:", "A", 3}},
     {"A 3 C: #2", "A.B 2 C: #1", "AB 1 C: #0"}},
    {"HighBytesSortAfterAscii",
     0,
     {{"C:",
       "\x80"
       "ABC",
       1},
      {"C:", "\xE9T\xE9.TXT", 2},
      {"C:", "~", 3},
      {"C:", "ZZZZZZZZ.ZZZ", 4}},
     {"ZZZZZZZZ.ZZZ 4 C: #3", "~ 3 C: #2",
      "\x80"
      "ABC 1 C: #0",
      "\xE9T\xE9.TXT 2 C: #1"}},
    {"NamesFromFEAndFFSortLastButBeforeListEnd",
     0,
     {{"C:", "\xFF\xFF", 1},
      {"C:", "\xFE", 2},  // the very name of list_end
      {"C:", "A", 3},
      {"C:", "\xFE\x01", 4},
      {"C:", "\xFF", 5}},
     {"A 3 C: #2", "\xFE 2 C: #1", "\xFE\x01 4 C: #3", "\xFF 5 C: #4",
      "\xFF\xFF 1 C: #0"}},
    {"TwelveByteNamesCompareWhole",
     0,
     {{"C:", "ABCDEFGH.TXU", 1},
      {"C:", "ABCDEFGH.TXT", 2},
      {"C:", "ABCDEFGH.TX", 3}},
     {"ABCDEFGH.TX 3 C: #2", "ABCDEFGH.TXT 2 C: #1", "ABCDEFGH.TXU 1 C: #0"}},
    {"EqualKeysKeepListingOrder",
     0,
     {{"C:\\B", "X.COM", 1},
      {"C:\\B", "README.TXT", 9},  // ignorable: takes no record index
      {"C:\\A", "X.COM", 2},
      {"C:\\B", "X.COM", 3}},
     {"X.COM 2 C:\\A #1", "X.COM 1 C:\\B #0", "X.COM 3 C:\\B #2"}},
    {"DirectoriesCompareAsUnsignedBytes",
     0,
     {{"C:\\\xE9", "X", 1},
      {"C:\\Z\\A", "X", 2},
      {"C:\\Z", "X", 3},
      {"C:", "X", 4}},
     {"X 4 C: #3", "X 3 C:\\Z #2", "X 2 C:\\Z\\A #1", "X 1 C:\\\xE9 #0"}},
    {"SizesPlayNoPartWithoutI",
     0,
     {{"C:\\A", "X.COM", 1000}, {"C:\\B", "X.COM", 300}},
     {"X.COM 1000 C:\\A #0", "X.COM 300 C:\\B #1"}},
    {"SizeComesBeforeDirectoryWithI",
     1,
     {{"C:\\A", "X.COM", 1000}, {"C:\\B", "X.COM", 300}},
     {"X.COM 300 C:\\B #1", "X.COM 1000 C:\\A #0"}},
    {"SizeComesBeforeDirectoryWithII",
     2,
     {{"C:\\A", "X.COM", 1000}, {"C:\\B", "X.COM", 300}},
     {"X.COM 300 C:\\B #1", "X.COM 1000 C:\\A #0"}},
    {"EqualSizesFallBackToDirectory",
     1,
     {{"C:\\B", "X", 10}, {"C:\\A", "X", 10}, {"C:\\Z", "X", 5}},
     {"X 5 C:\\Z #2", "X 10 C:\\A #1", "X 10 C:\\B #0"}},
    {"NameComesBeforeSize",
     1,
     {{"C:", "B", 1}, {"C:", "A", 2}, {"C:", "A", 1}},
     {"A 1 C: #2", "A 2 C: #1", "B 1 C: #0"}},
    {"SizesCompareUnsigned",
     1,
     {{"C:\\A", "X", 0xFFFFFFFF},
      {"C:\\B", "X", 5},
      {"C:\\C", "X", 0x80000000},
      {"C:\\D", "X", 0x7FFFFFFF},
      {"C:\\E", "X", 0}},
     {"X 0 C:\\E #4", "X 5 C:\\B #1", "X 2147483647 C:\\D #3",
      "X 2147483648 C:\\C #2", "X 4294967295 C:\\A #0"}},
};

class NameListOrder : public NameList,
                      public testing::WithParamInterface<order_case> {};

TEST_P(NameListOrder, LevelZeroIsInOrder) {
  const order_case& c = GetParam();
  start_run(platform::unseeded, c.i);
  index_listing(c.files);
  EXPECT_EQ(c.level_zero, level_zero());
  EXPECT_TRUE(check_name_list(c.level_zero.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, NameListOrder, testing::ValuesIn(order_cases),
                         [](const auto& row) { return row.param.name; });

// Many files with many duplicate names, sizes and directories, past the
// wrap of the 16-bit record index: the list holds them all, in the order
// a stable sort of the listing gives.
class NameListLarge : public NameList,
                      public testing::WithParamInterface<unsigned> {};

TEST_P(NameListLarge, KeepsEveryInvariant) {
  start_run(platform::unseeded, GetParam());
  constexpr std::size_t file_total = 70000;
  std::mt19937 draw(12345);
  std::uniform_int_distribution<int> name_pick(0, 2999), dir_pick(0, 199),
      size_pick(0, 3);
  std::vector<file_entry> files;
  std::vector<node_key> expected;
  std::string dir;
  for (std::size_t k = 0; k < file_total; ++k) {
    if (k % 40 == 0) {
      dir = "C:\\DIR" + std::to_string(dir_pick(draw));
    }
    // Appended, not "F" + ...: g++ 12 at -O3 takes the inlined copy of a
    // literal before a temporary for an overlapping memcpy (-Wrestrict).
    std::string name =
        std::string("F").append(std::to_string(name_pick(draw))).append(".EXE");
    std::uint32_t size = 1000u * static_cast<std::uint32_t>(size_pick(draw));
    files.push_back({dir, name, size});
    expected.push_back({name, size, dir, static_cast<std::uint32_t>(k)});
  }
  index_listing(files);
  ASSERT_TRUE(check_name_list(file_total));

  std::stable_sort(expected.begin(), expected.end(), goes_before);
  bool reached_end = false;
  std::vector<vaddr> nodes = level_nodes(0, file_total, reached_end);
  ASSERT_EQ(file_total, nodes.size());
  for (std::size_t k = 0; k < file_total; ++k) {
    node_key got = key_of(nodes[k]);
    ASSERT_EQ(expected[k].index, got.index) << "node " << k;
    ASSERT_EQ(expected[k].name, got.name) << "node " << k;
    ASSERT_EQ(expected[k].size, got.size) << "node " << k;
    ASSERT_EQ(expected[k].dir, got.dir) << "node " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(ByNameAndDirectory, NameListLarge, testing::Values(0));
INSTANTIATE_TEST_SUITE_P(BySize, NameListLarge, testing::Values(1));

// Every page of the store, as the run left it.
std::string all_pages() {
  std::string pages;
  for (unsigned page = 1; page <= store::page_count; ++page) {
    pages.append(reinterpret_cast<const char*>(store::page_table[page]),
                 store::page_size);
  }
  return pages;
}

// A listing of many files whose keys tie in every way the order knows:
// names that differ only after a zero byte, 12-byte names, names from
// 0xFE up, equal names with equal and unequal sizes, one path read as two
// directories, and paths with bytes above 0x7F.
std::vector<file_entry> tying_files(std::size_t count, unsigned seed) {
  static const char* const names[] = {
      "A",        "A.B",          "AB",           "A\\0X",
      "A\\0Y",    "ABCDEFGH.TXT", "ABCDEFGH.TXU", "\xFE",
      "\xFE\x01", "\xFF\xFF",     "\x80Z",        "X.COM",
      "~"};
  static const char* const dirs[] = {"C:",       "C:\\A",    "C:\\B",
                                     "C:\\\xE9", "C:\\A\\Z", "D:\\A"};
  std::mt19937 draw(seed);
  std::uniform_int_distribution<std::size_t> name_pick(0, 2 * std::size(names));
  std::uniform_int_distribution<std::size_t> dir_pick(0, std::size(dirs) - 1);
  std::uniform_int_distribution<std::uint32_t> size_pick(0, 3);
  std::vector<file_entry> files;
  std::string dir = dirs[0];
  for (std::size_t k = 0; k < count; ++k) {
    if (k % 7 == 0) {
      dir = dirs[dir_pick(draw)];
    }
    std::size_t n = name_pick(draw);
    // Half the names from the table (the zero byte spelled out, as the
    // table can't hold one), half from a pool of thousands.
    std::string name;
    if (n < std::size(names)) {
      name = names[n];
      std::size_t zero = name.find("\\0");
      if (zero != std::string::npos) {
        name.replace(zero, 2, std::string(1, '\0'));
      }
    } else {
      name = "N" + std::to_string(draw() % 3000) + ".DAT";
    }
    files.push_back({dir, name, 1000 * size_pick(draw)});
  }
  return files;
}

struct batch_case {
  const char* name;
  unsigned i;         // the -i count
  std::size_t files;  // in the listing
  std::size_t parts;  // read as so many listings, one after another
  std::vector<std::size_t> batches;  // batch_files to try
};

void PrintTo(const batch_case& c, std::ostream* os) {
  *os << c.name;
}

const batch_case batch_cases[] = {
    {"ByName", 0, 3000, 1, {1, 2, 7, 1000, index::default_batch_files}},
    {"BySize", 1, 3000, 1, {1, 3, 64, index::default_batch_files}},
    // Linked in three goes: the list linked so far merges with the rest.
    {"ListingsOneAfterAnother", 1, 3000, 3, {1, 5, 999}},
    // Past the wrap of the 16-bit record index, in several batches.
    {"PastTheIndexWrap", 0, 70000, 1, {4096, index::default_batch_files}},
};

class NameListBatches : public NameList,
                        public testing::WithParamInterface<batch_case> {
 protected:
  // Every page after reading the listing in its parts.
  std::string pages_after(const std::vector<file_entry>& files) {
    const batch_case& c = GetParam();
    start_run(platform::unseeded, c.i);
    std::size_t part = (files.size() + c.parts - 1) / c.parts;
    for (std::size_t at = 0; at < files.size(); at += part) {
      std::size_t end = std::min(files.size(), at + part);
      index_listing({files.begin() + static_cast<std::ptrdiff_t>(at),
                     files.begin() + static_cast<std::ptrdiff_t>(end)});
    }
    return all_pages();
  }
};

// The list from sorted batches is the list from linking each file as it is
// read, byte for byte in every page: order, forward pointers, records.
TEST_P(NameListBatches, GiveTheListThatLinkingEachFileGives) {
  const batch_case& c = GetParam();
  std::vector<file_entry> files = tying_files(c.files, 2024);
  index::link_each_file = true;
  std::string expected = pages_after(files);
  unsigned expected_level = index::list_level;
  ASSERT_TRUE(check_name_list(c.files));
  index::link_each_file = false;
  for (std::size_t batch : c.batches) {
    SCOPED_TRACE("batch_files " + std::to_string(batch));
    index::batch_files = batch;
    std::string got = pages_after(files);
    EXPECT_EQ(expected_level, index::list_level);
    ASSERT_EQ(expected.size(), got.size());
    std::size_t differs = 0;
    while (differs < got.size() && got[differs] == expected[differs]) {
      ++differs;
    }
    EXPECT_EQ(expected.size(), differs)
        << "first difference in page " << differs / store::page_size + 1
        << " at offset " << differs % store::page_size;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NameListBatches, testing::ValuesIn(batch_cases),
                         [](const auto& row) { return row.param.name; });

// The levels a fresh list draws, by the model of the draws on its own.
std::vector<unsigned> levels_from_rand(std::size_t count) {
  test_support::level_model m = test_support::start_level_model();
  std::vector<unsigned> levels;
  while (levels.size() < count) {
    levels.push_back(test_support::draw_level(m));
  }
  return levels;
}

TEST_F(NameList, RandomLevelTakesTwoBitsAGroupSevenGroupsADraw) {
  constexpr std::size_t draws = 1000000;
  std::vector<unsigned> expected = levels_from_rand(draws);
  start_run(1);
  std::vector<unsigned> counts(8);
  for (std::size_t k = 0; k < draws; ++k) {
    unsigned level = index::random_level();
    ASSERT_EQ(expected[k], level) << "draw " << k;
    ++counts[level];
  }
  // Each further level has probability 1/4; level 7 takes all above it.
  double p = 0.75;
  for (unsigned level = 0; level <= 7; ++level) {
    double mean = draws * (level < 7 ? p : p * 4 / 3);
    EXPECT_NEAR(mean, counts[level], 5 * std::sqrt(mean) + 1)
        << "level " << level;
    p /= 4;
  }
  EXPECT_GT(counts[7], 0u);
}

// A larger budget raises the cap, so that the top level of a list of
// millions stays short; the default keeps the DOS program's 7, and its
// 48-byte end node.
TEST_F(NameList, TheLevelCapGrowsWithThePageBudget) {
  const struct {
    unsigned budget, cap;
  } rows[] = {{999, 7},  {1065, 7},  {1066, 8},   {4262, 8},
              {4263, 9}, {17050, 9}, {17051, 10}, {65535, 10}};
  for (const auto& row : rows) {
    SCOPED_TRACE("budget " + std::to_string(row.budget));
    // The model draws from the same generator: its levels first.
    test_support::level_model m =
        test_support::start_level_model(platform::unseeded, row.cap);
    std::vector<unsigned> expected;
    // Enough that the cap is reached, and so put to the test.
    for (int k = 0; k < 4000000; ++k) {
      expected.push_back(test_support::draw_level(m));
    }
    store::page_budget = row.budget;
    start_run(platform::unseeded);
    ASSERT_EQ(row.cap, index::level_cap);
    EXPECT_EQ(store::make_vaddr(1, 0), index::list_end);
    EXPECT_EQ(index::node_size(row.cap), store::arena_next & 0xFFFF);
    unsigned highest = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      unsigned level = index::random_level();
      ASSERT_EQ(expected[k], level) << "draw " << k;
      highest = std::max(highest, level);
    }
    EXPECT_EQ(row.cap, highest);
  }
}

TEST_F(NameList, FirstFileRaisesListLevelToAtMostOne) {
  unsigned higher_draws = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    start_run(seed);
    unsigned drawn = index::random_level();

    start_run(seed);
    vaddr before = store::arena_next;
    index_listing({{"C:", "FIRST.EXE", 10}});
    unsigned kept = std::min(drawn, 1u);
    ASSERT_EQ(kept, index::list_level) << "seed " << seed;
    // The node is made at the raised level, not at the level drawn.
    ASSERT_EQ(index::node_size(kept), store::arena_next - before)
        << "seed " << seed;
    ASSERT_TRUE(check_name_list(1)) << "seed " << seed;
    higher_draws += drawn >= 2;
  }
  EXPECT_GT(higher_draws, 0u);  // the cap was put to the test
}

TEST_F(NameList, ListLevelRisesByAtMostOnePerFile) {
  constexpr std::size_t file_total = 5000;
  std::vector<unsigned> drawn = levels_from_rand(file_total);
  start_run(1);
  store::add_dir_record("C:\\", 4);
  unsigned level_in_use = 0;
  for (std::size_t k = 0; k < file_total; ++k) {
    unsigned expected = drawn[k];
    if (expected > level_in_use) {
      expected = ++level_in_use;
    }
    vaddr before = store::arena_next;
    add_one_file(std::string("F").append(std::to_string(k % 997)),
                 static_cast<std::uint32_t>(k));
    vaddr after = store::arena_next;
    std::uint32_t taken =
        (after >> 16) == (before >> 16) ? after - before : after & 0xFFFF;
    ASSERT_EQ(level_in_use, index::list_level) << "file " << k;
    ASSERT_EQ(index::node_size(expected), taken) << "file " << k;
  }
  EXPECT_GE(index::list_level, 2u);
  index::link_pending();
  EXPECT_TRUE(check_name_list(file_total));
}

// The order is the one of the run's start: a later change of the -i count
// (which no run makes) leaves every node placed by the same rule.
TEST_F(NameList, OrderBySizeIsFixedWhenTheListStarts) {
  start_run(platform::unseeded, 1);
  index_listing({{"C:\\A", "X.COM", 1000}, {"C:\\B", "X.COM", 300}});
  run_state::options.i = 0;
  index_listing({{"C:\\C", "X.COM", 500}, {"C:\\0", "X.COM", 2000}});
  EXPECT_EQ(
      (std::vector<std::string>{"X.COM 300 C:\\B #1", "X.COM 500 C:\\C #2",
                                "X.COM 1000 C:\\A #0", "X.COM 2000 C:\\0 #3"}),
      level_zero());
}

// However many runs came before in the process, and whatever else drew
// from the generator, a run draws the levels of a fresh process.
TEST_F(NameList, EveryRunDrawsTheLevelsOfAFreshProcess) {
  std::vector<unsigned> expected = levels_from_rand(500);
  for (int run = 0; run < 3; ++run) {
    for (int k = 0; k < run * 7; ++k) {
      std::rand();
    }
    run::start_run();
    for (std::size_t k = 0; k < expected.size(); ++k) {
      ASSERT_EQ(expected[k], index::random_level())
          << "run " << run << " draw " << k;
    }
  }
}

// The record index a node keeps is the one its record was stored at, not
// one worked out from the reader's counts, which a caller of add_file may
// not keep.
TEST_F(NameList, NodesFindTheirOwnRecordsWhateverTheReadersCounts) {
  store::add_dir_record("C:\\", 4);
  for (std::uint32_t size : {10u, 20u, 30u}) {
    std::string name = "F" + std::to_string(size);
    index::add_file(reinterpret_cast<const std::uint8_t*>(name.data()),
                    name.size(), size, 0, 0, store::current_dir);
  }
  EXPECT_EQ(0u, run_state::stats.file_count);
  index::link_pending();
  EXPECT_EQ((std::vector<std::string>{"F10 10 C:\\ #0", "F20 20 C:\\ #1",
                                      "F30 30 C:\\ #2"}),
            level_zero());
}

TEST_F(NameList, CompareNamesStopsAfterAZeroOrTwelveBytes) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } rows[] = {
      {"A\0XXXXXXXXXX", "A\0YYYYYYYYYY", 0},  // nothing counts after a zero
      {"ABCDEFGH.TXTX", "ABCDEFGH.TXTY", 0},  // nor after 12 bytes
      {"A.B\0\0\0\0\0\0\0\0\0", "AB\0\0\0\0\0\0\0\0\0\0", -1},
      {"\x80\0\0\0\0\0\0\0\0\0\0\0", "\x7F\0\0\0\0\0\0\0\0\0\0\0", 1},
      {"A\0\0\0\0\0\0\0\0\0\0\0", "AA\0\0\0\0\0\0\0\0\0\0", -1},
  };
  for (const auto& row : rows) {
    auto* a = reinterpret_cast<const std::uint8_t*>(row.a);
    auto* b = reinterpret_cast<const std::uint8_t*>(row.b);
    EXPECT_EQ(row.order, index::compare_names(a, b)) << row.a << " " << row.b;
    EXPECT_EQ(-row.order, index::compare_names(b, a)) << row.b << " " << row.a;
  }
}

}  // namespace
