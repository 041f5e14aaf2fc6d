#include "store/file_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "run_state/run_state.h"
#include "store/node_arena.h"

namespace {

using namespace qorl;
using store::make_vaddr;
using store::vaddr;

class FileRecords : public testing::Test {
 protected:
  void SetUp() override {
    run_state::init_run_state();
    store::init_page_table();
    store::init_node_arena();
    store::init_file_records();
  }
  void TearDown() override {
    store::release_pages();
    store::page_budget = platform::default_page_budget;
  }

  // Makes room for the node of the file with this record index (of the
  // smallest node size) and its record, as the name list does: the record
  // appended, then its index noted. The size is the index, so that each
  // file's record can be told apart.
  vaddr add_indexed_file(std::uint32_t record_index) {
    vaddr node = store::node_alloc(smallest_node);
    EXPECT_EQ(record_index, store::append_record(1, 0, 0, record_index));
    store::note_index(node, record_index);
    return node;
  }

  static constexpr std::uint32_t smallest_node = 20;

  // The size in the record of a node made by add_indexed_file, found from
  // the low 16 bits of its index, which is all that a node keeps.
  static std::uint32_t size_of(vaddr node, std::uint32_t record_index) {
    return store::record_of(store::record_index_of(
                                static_cast<std::uint16_t>(record_index), node))
        ->size;
  }
};

// The record at place i of a page, read straight from the page.
const store::file_record* record_in_page(unsigned page, unsigned i) {
  return reinterpret_cast<const store::file_record*>(
      store::translate(make_vaddr(page, i * 12)));
}

TEST_F(FileRecords, FirstRecordTakesAPage) {
  EXPECT_EQ(-1, store::record_slot);
  store::append_record(1, 0x3000, 0x1A6A, 54619);
  EXPECT_EQ(1u, store::page_count);
  EXPECT_EQ(0, store::record_slot);
  EXPECT_EQ(1u, store::record_pages[0]);

  const store::file_record* record = record_in_page(1, 0);
  EXPECT_EQ(1u, record->directory);
  EXPECT_EQ(0x3000, record->time);
  EXPECT_EQ(0x1A6A, record->date);
  EXPECT_EQ(54619u, record->size);
}

TEST_F(FileRecords, RecordThreeHundredFortyTwoTakesTheNextPage) {
  for (std::uint32_t i = 0; i < 341; ++i) {
    store::append_record(1, 0, 0, i);
  }
  EXPECT_EQ(1u, store::page_count);
  EXPECT_EQ(0, store::record_slot);

  store::append_record(2, 0, 0, 341);
  EXPECT_EQ(2u, store::page_count);
  EXPECT_EQ(1, store::record_slot);
  EXPECT_EQ(2u, store::record_pages[1]);
  EXPECT_EQ(2u, record_in_page(2, 0)->directory);
  EXPECT_EQ(341u, record_in_page(2, 0)->size);
  EXPECT_EQ(340u, record_in_page(1, 340)->size);
  // The 4 bytes after the 341st record hold no record.
  for (unsigned offset = 4092; offset < 4096; ++offset) {
    EXPECT_EQ(0, store::translate(make_vaddr(1, offset))[0]) << offset;
  }
}

TEST_F(FileRecords, RecordPagesInterleaveWithNodePages) {
  // Nodes and records share the page sequence; each record page is
  // whichever page was next when a record needed one.
  store::node_alloc(20);    // page 1
  add_indexed_file(0);      // node in page 1, record page 2
  store::node_alloc(4096);  // page 3
  for (std::uint32_t i = 1; i < 341; ++i) {
    store::append_record(1, 0, 0, i);  // page 2 fills up
  }
  vaddr node = add_indexed_file(341);  // node page 4, record page 5
  EXPECT_EQ(make_vaddr(4, 0), node);
  EXPECT_EQ(2u, store::record_pages[0]);
  EXPECT_EQ(5u, store::record_pages[1]);
  EXPECT_EQ(341u, size_of(node, 341));
  vaddr first = make_vaddr(1, 20);
  EXPECT_EQ(0u, size_of(first, 0));
}

TEST_F(FileRecords, AppendReturnsTheRecordIndexInOrder) {
  for (std::uint32_t i = 0; i < 700; ++i) {
    ASSERT_EQ(i, store::append_record(1, 0, 0, i));
  }
  EXPECT_EQ(2, store::record_slot);
}

TEST_F(FileRecords, OnlyMultiplesOfSixtyFiveThousandFiveHundredThirtySixWrap) {
  vaddr node = make_vaddr(7, 40);
  store::note_index(make_vaddr(1, 0), 0);
  store::note_index(node, 65535);
  EXPECT_EQ(0u, store::wrap_count);
  store::note_index(node, 65536);
  EXPECT_EQ(1u, store::wrap_count);
  EXPECT_EQ(node, store::wrap_thresholds[0]);
  store::note_index(make_vaddr(9, 0), 65537);
  store::note_index(make_vaddr(20, 8), 131071);
  EXPECT_EQ(1u, store::wrap_count);
  store::note_index(make_vaddr(20, 28), 131072);
  EXPECT_EQ(2u, store::wrap_count);
  EXPECT_EQ(make_vaddr(20, 28), store::wrap_thresholds[1]);
}

TEST_F(FileRecords, FilesPastTheWrapFindTheirOwnRecords) {
  constexpr std::uint32_t files = 70000;
  std::vector<vaddr> nodes;
  nodes.reserve(files);
  for (std::uint32_t i = 0; i < files; ++i) {
    nodes.push_back(add_indexed_file(i));
  }
  EXPECT_EQ(1u, store::wrap_count);
  EXPECT_EQ(nodes[65536], store::wrap_thresholds[0]);
  for (std::uint32_t i = 0; i < files; ++i) {
    ASSERT_EQ(i,
              store::record_index_of(static_cast<std::uint16_t>(i), nodes[i]))
        << "index " << i;
    ASSERT_EQ(i, size_of(nodes[i], i)) << "index " << i;
  }
}

// Past the default budget the index wraps again and again: every file still
// finds its own record, the ones on either side of each wrap among them.
TEST_F(FileRecords, FilesPastManyWrapsFindTheirOwnRecords) {
  store::page_budget = 3000;
  store::init_page_table();
  store::init_node_arena();
  store::init_file_records();
  constexpr std::uint32_t files = 4 * 65536 + 100;
  std::vector<vaddr> nodes;
  nodes.reserve(files);
  for (std::uint32_t i = 0; i < files; ++i) {
    nodes.push_back(add_indexed_file(i));
  }
  ASSERT_EQ(4u, store::wrap_count);
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_EQ(nodes[65536 * (k + 1)], store::wrap_thresholds[k]) << k;
  }
  for (std::uint32_t i = 0; i < files; ++i) {
    ASSERT_EQ(i, size_of(nodes[i], i)) << "index " << i;
  }
}

}  // namespace
