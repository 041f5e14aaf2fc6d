// The report as records, for scripts: --format=tsv (tab-separated values
// with a header line) or --format=json (JSON Lines), one record a line.
//
//  (1) File records come in the report's order, one for each line the
//      report would print (so one per group with -n, none with -q); then,
//      with --by-disk, the disk records (TSV: "disk", the disk, host_path,
//      inner_path, files, copied, then one field for each disk that holds
//      a copy of every file); the summary record is the last.
//  (2) A file record holds: the group number (1, 2, ... in the report's
//      order: with -ii, all the classes of one name and size are one
//      group), with -ii the class number in the group (1, 2, ...) and the
//      CRC-32 in hex; the name as DOS shows it (its bytes) and as UTF-8
//      (through the code page, platform/code_page.h); size; date and time
//      of last write in ISO 8601, as the entry holds them; the DOS
//      directory; the host path of the file, or of the image file that
//      holds it and the path inside it (drive/dos_path.h).
//  (3) TSV: every field's tab, line feed, carriage return and backslash are
//      written \t, \n, \r and \\; every other byte is itself. A field that
//      does not apply is empty.
//  (4) JSON: valid UTF-8 whatever the bytes. Fields of DOS bytes (dos_name,
//      directory, inner_path) write every byte above 0x7E as \u00XX, its
//      own number; text fields (name, host_path) are UTF-8 as it stands,
//      and a byte that is not part of valid UTF-8 is written \udcXX (XX
//      the byte, as Python's surrogateescape reads it). A field that does
//      not apply is null.
//  (5) While records are written, standard output holds nothing else: the
//      run's other texts (traces, messages, the file-finder's own output)
//      go to the error stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/name_node.h"

namespace qorl::report {

enum class report_format { dos, tsv, json };

extern report_format format;  // set from the command line; dos by default

// Makes standard output the records' own, (5): keeps a copy of it for the
// records and points descriptor 1 at the error stream. Called once, before
// anything is printed.
void take_standard_output();

// Where a file of the report stands: its group, and with -ii its class
// in the group (0 without) and its checksum.
struct group_place {
  std::uint32_t group;
  std::uint32_t class_number;
  std::uint32_t crc;
};

// Writes the TSV header line; once, before the first record.
void begin_records();

void write_file_record(const index::name_node* node, store::vaddr node_vaddr,
                       const group_place& place);

// A disk of --by-disk (by_disk.h): its DOS path, where it lies on the host
// (host_path empty when that can't be found; inner_path empty unless it
// lies inside an image), its files, how many have a copy elsewhere, and the
// disks that hold a copy of every one of them.
struct disk_record {
  std::string disk;
  std::string host_path;
  std::string inner_path;
  std::uint32_t files = 0;
  std::uint32_t copied = 0;
  std::vector<std::string> all_also_on;
};

void write_disk_record(const disk_record& record);

// The run's counts: the summary's three, and the listing's.
void write_summary_record();

// Flushes the records; a record lost on a full disk or a closed output
// ends the run with status 255, as the report's own lines do.
void end_records();

}  // namespace qorl::report
