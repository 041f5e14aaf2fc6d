// The report line: name, size, date and time of last write, directory.
//
//   columns  0-11 name      13-19 size (wider sizes overwrite to the left)
//           21-22 month     24-25 day    27-28 year (two digits)
//           30-31 hour      33-34 minute
//
// The numbers are written into a static template, right-aligned at their
// end columns, and one print call emits the line.
#pragma once

#include <cstdint>

#include "index/name_node.h"

namespace qorl::report {

inline constexpr int line_columns = 36;
extern char line[line_columns + 1];  // the template, reused for every line

// Writes the decimal digits of value into line, right to left, the last one
// at column end, whatever lies to their left. Returns the column of the
// first digit; zero writes a single 0.
int put_digits(std::uint32_t value, int end);

// Prints the node's report line on standard output, or nothing with -q;
// with -n only the 12-column name field.
void print_entry(const index::name_node* node, store::vaddr node_vaddr);

}  // namespace qorl::report
