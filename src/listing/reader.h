// The listing reader: reads "jexdup.tmp" record by record, keeps a
// dir_record per directory, drops the ignorable names and hands every
// other file to the name index.
//
// A record that can't be what jex writes (a path over 66 bytes, a name of
// 0 or over 12 bytes or beginning with a zero byte, a file before any
// directory) ends the run with status 2 and its offset. A record cut short
// by the end of the listing is kept with what could be read, the rest zero;
// a file record cut before its name counts as ignored. A read error ends
// the run with status 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qorl::listing {

// Names that are not worth reporting: descriptions, read-me files and
// makefiles, found in nearly every directory. The lookup stops at the
// first entry above the name, so the table must be sorted by unsigned
// bytes (checked at compile time below).
inline constexpr char ignored_names[][13] = {
    "DESC.SDI",   "DESCRIPT.ION", "FILE_ID.DIZ", "MAKEFILE.",  "MAKEFILE.BAK",
    "READ.ME",    "README.",      "README.1ST",  "README.COM", "README.DOC",
    "README.EXE", "README.TXT",   "WHATS.NEW",
};

// True when the length bytes of name are one of ignored_names, exactly,
// case included, or hold no dot and are an entry without its closing "."
// ("MAKEFILE" for "MAKEFILE.").
bool is_ignorable(const std::uint8_t* name, std::size_t length);

// Sets the reader's state (and the directory records) to the start.
void init_reader();

// Reads records until end of file, counting dir_count, file_count and
// ignored_count and calling index::add_file for every file kept; at the
// end every file kept is linked into the list.
void read_listing(std::FILE* file);

}  // namespace qorl::listing
