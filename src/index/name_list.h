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
// by x_size and the path of x_dir for equal names.
void insert(store::vaddr x, unsigned level, std::uint32_t x_size,
            const char* x_dir);

// Compares two 12-byte names as unsigned bytes, stopping after a zero.
int compare_names(const std::uint8_t* a, const std::uint8_t* b);

}  // namespace qorl::index
