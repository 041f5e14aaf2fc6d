// The duplicate pass: one walk along level 0 of the name list, run by run.
//
// A run (runs.h) is a maximal sequence of neighbours with equal names, and
// with -i equal sizes; the list's order puts them side by side. A run of one
// file is a unique name. Without -ii a longer run is one group. With -ii every
// file of a longer run is read once and the run splits into classes of
// equal CRC-32 (contents need not stand together in the list, so
// neighbours alone would miss copies): each class of k >= 2 files is a
// group, each class of one a unique name, and the groups print in the
// order of their first file. A group of k files prints k lines in list
// order (one with -n, none with -q), or as many records (records.h), adds 1
// to dup_names and k - 1 to surplus_copies. Nothing of a run is printed before
// all its checksums are known; they are read ahead by the checksum pool
// (checksum_pool.h).
#pragma once

namespace qorl::report {

void report_duplicates();

}  // namespace qorl::report
