// Reading the listing's directories ahead of the report, while the listing
// is read: a report that gives each file's host path (records, --by-disk)
// reads the DOS names of every directory that holds a reported file
// (drive/dos_path.h), and the processors that reading the listing leaves
// idle can read them meanwhile. What holds:
//  (1) the threads see nothing of the run but the directory records
//      published so far (store/dir_records.h) and the resolver's own
//      state, which is safe on several threads; what they find is kept
//      there, so the report finds the same whether they ran or not;
//  (2) they read at most read_ahead_dirs directories, and stop once the
//      names kept take half the memory the names may take
//      (platform/dos_lookup.h);
//  (3) they are stopped before the report starts, and at exit before
//      anything they use is destroyed; memory refused to one of them ends
//      its reading, never the run.
#pragma once

namespace qorl::report {

inline constexpr unsigned read_ahead_dirs = 32768;
inline constexpr unsigned max_read_ahead_threads = 8;

// Starts the threads when the report will ask for host paths and this
// process may run on more than one processor; called before the listing
// is read, after the command line. Otherwise nothing.
void start_reading_ahead();

// Stops them and waits for them; the report then locates what they did
// not. Nothing when none were started.
void stop_reading_ahead();

}  // namespace qorl::report
