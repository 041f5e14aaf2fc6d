// The duplicate pass: one walk along level 0 of the name list, comparing
// each node with the one before it.
//
// Two neighbours are the same file when their names are equal, and with -i
// their sizes, and with -ii the CRC-32 of their contents; each test is made
// only when the ones before it pass. A group of k same files prints k
// lines (one with -n, none with -q), adds 1 to dup_names and k - 1 to
// surplus_copies; a node that forms no group adds 1 to unique_names.
#pragma once

namespace qorl::report {

void report_duplicates();

}  // namespace qorl::report
