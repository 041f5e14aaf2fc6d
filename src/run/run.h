// Run control: the whole run, from the banner to the summary.
//
// Start-up (banner, command line, file-finder, listing opened), indexing
// (page table, name list, the listing read), report (duplicates, summary).
// However the run ends, through the exit path or by a signal that ends it,
// the temporary files "pagefile.tmp" and "jexdup.tmp" are deleted; while
// the run goes, it holds its directory (directory_lock.h).
#pragma once

#include "platform/version.h"

namespace qorl::run {

// The program's name, its version and the release date; the version is the
// project's.
inline constexpr char banner[] =
    "QORL " QORL_VERSION " (386-extended) 2026-12-22";

// The program's entry: returns 0 on a normal end; every other end leaves
// through the exit path with its own status.
int run_main(int argc, char** argv);

// The exit handler: deletes the temporary files in the current directory.
void cleanup();

}  // namespace qorl::run
