// qorl's page budget, the most pages its index may take, and what jex needs
// to know of it to warn before a run that would end out of pages. Both
// programs include this; it holds only constants and arithmetic.
#pragma once

#include <cstdint>

namespace platform {

// The environment setting that raises the budget, read by qorl at start.
inline constexpr char page_budget_setting[] = "QORLPAGES";

// Without the setting, 999 pages: the index of the DOS program, about 4 MB.
inline constexpr unsigned default_page_budget = 999;
// A page number has 16 bits, so page 65535 is the highest there can be.
inline constexpr unsigned max_page_budget = 65535;

// The most files the default budget indexes, when none is ignorable: with
// the level draws of every run (the generator as never seeded), file
// 122,429 asks for page 1000. A test holds this to the store's own rules.
inline constexpr std::uint32_t default_budget_files = 122428;

// A budget that indexes the given count of files, with room to spare: a
// node takes 21.3 bytes on average (20 bytes and 4 for each further level,
// with probability 1/4 each), and nodes never straddle a page, so at most
// 4048 bytes of a node page are sure to be used; a record takes 12 bytes,
// 341 to a page. One page in a hundred on top, rounded up to a hundred
// pages, covers the spread of the levels drawn; near the largest budget,
// the largest. Above max_page_budget when even that can't hold them.
inline constexpr std::uint64_t pages_to_index(std::uint64_t files) {
  std::uint64_t node_pages = (files * 64 / 3 + 4047) / 4048;
  std::uint64_t record_pages = (files + 340) / 341;
  std::uint64_t pages = node_pages + record_pages + 2;
  std::uint64_t rounded = (pages + pages / 100 + 99) / 100 * 100;
  return pages <= max_page_budget && rounded > max_page_budget ? max_page_budget
                                                               : rounded;
}

}  // namespace platform
