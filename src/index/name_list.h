// The name list: a skip list of every indexed file, in the page store, so
// that files of the same name stand next to each other on level 0.
//
// Order, in one place (stands_before): by name (unsigned bytes, at most 12,
// stopping at a zero byte); then, with -i, by size (unsigned); then by
// directory path (unsigned bytes). Equal keys keep listing order: a new
// node goes behind the ones already there.
//
// (1) list_head lives in page 0, so it has an address; its name is zeros.
// (2) list_end is the sentinel that every level ends in. It is recognised
//     by its address, so it stands after every name, 0xFE and 0xFF
//     included; its forward[0] is 0, the end of level 0.
// (3) list_level only rises, by at most one per file.
// (4) add_file makes each file's node and record at once, in listing order,
//     as the pages require, and links the node later (link_pending), from
//     sorted batches. The list this gives is the one that linking each
//     file as it is made gives, in every byte of every page: the same order
//     (equal keys in listing order), and so the same forward pointers,
//     since a node's level is drawn when it is made. Between the two, the
//     list holds the files linked so far and none of those made since.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/name_node.h"
#include "store/dir_records.h"
#include "store/page_table.h"

namespace qorl::index {

// list_head sits at a non-zero offset of page 0: vaddr 0 ends a list.
inline constexpr store::vaddr list_head = store::make_vaddr(0, 16);

extern store::vaddr list_end;
extern unsigned level_cap;                  // the run's highest level
extern unsigned list_level;                 // highest level in use, 0 to
                                            //   level_cap
extern store::vaddr update[max_level + 1];  // where insert linked the last
                                            //   node, on each of its levels

// The seed of the level draws: platform::unseeded, the draws of a fresh
// process, in every run; tests set others to see other levels.
extern unsigned level_seed;

// Starts an empty list. The order by size or not is fixed here, from the
// -i count in run_state::options, for the whole run, and so is the level
// cap, from the page table's budget; the level draws start again from
// level_seed.
void init_name_list();

// 0 to level_cap: each further level has probability 1/4.
unsigned random_level();

// Indexes one file read by the listing reader: length bytes of name (only
// the first 12 are kept), its size, its last-write date and time in DOS
// form, and the directory record it lies in.
void add_file(const std::uint8_t* name, std::size_t length, std::uint32_t size,
              std::uint16_t date, std::uint16_t time, store::dir_ref directory);

// Links node x (of the given level, its name set) into the list, ordering
// by x_size and the path of x_dir for equal names: a search from list_head
// down every level.
void insert(store::vaddr x, unsigned level, std::uint32_t x_size,
            const char* x_dir);

// Links every file made and not yet linked into the list. The reader calls
// it at the end of the listing.
void link_pending();

// Test seams. With link_each_file, add_file links each file as it makes it,
// by insert, as the DOS program did; the list is the same. batch_files is
// the count of files sorted at once, default_batch_files in a run: their
// nodes, records and sort keys, about 50 bytes a file, stay within a
// processor's second-level cache while they are sorted.
extern bool link_each_file;
extern std::size_t batch_files;
inline constexpr std::size_t default_batch_files = 16384;

// Compares two 12-byte names as unsigned bytes, stopping after a zero.
int compare_names(const std::uint8_t* a, const std::uint8_t* b);

}  // namespace qorl::index
