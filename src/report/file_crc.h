// The CRC-32 of a file's whole contents, for -ii: the file found by its DOS
// path, read through a buffer taken once and used for file after file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "index/name_node.h"

namespace qorl::report {

// The read buffer asked for first; while the heap refuses, a quarter of
// the request before, down to 2 bytes (so 32768, 8192, ... on the way).
// Chosen by measuring: larger buffers read no faster.
inline constexpr std::size_t read_buffer_size = 131072;

// What the checksum pool asks for: read_buffer_size, unless a benchmark
// that weighs buffer sizes sets another.
extern std::size_t read_buffer_request;

struct read_buffer {
  std::uint8_t* bytes;  // never cleared: each read fills what it uses
  std::size_t size;     // 0 when the heap refused even 2 bytes
};

// Takes the largest read buffer the heap grants, up to largest bytes.
read_buffer take_read_buffer(std::size_t largest = read_buffer_size);
void release_read_buffer(read_buffer& buffer);

// 66 bytes of directory, the backslash, 12 of name and the terminator.
inline constexpr std::size_t dos_path_size = 80;

// The DOS path of the node's file: its directory's path, a backslash and
// its name.
void dos_path_of(const index::name_node* node, store::vaddr node_vaddr,
                 char (&path)[dos_path_size]);

// How reading a file for its checksum ended. no_checksum: a member of an
// archive whose checksum can't be had (encrypted with no CRC-32 kept, or
// its data can't be decoded), which is compared with no other file.
enum class file_reading { whole, cant_open, cant_read, stopped, no_checksum };

// What a reader on another thread shares with the thread that waits for
// it: the bytes read so far (for a progress line), and a request to leave
// the file part way because the run is ending.
struct reading_signals {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> stop{false};
};

// Opens the file at a DOS path and sets crc to the CRC-32 of all of it,
// read through buffer (of at least 1 byte). Touches no state of the run,
// so it may run on several threads at once; signals may be null. For
// no_checksum, why (when given) is set to why, in words that follow the
// path.
file_reading read_file_crc(const char* dos_path, const read_buffer& buffer,
                           std::uint32_t& crc,
                           reading_signals* signals = nullptr,
                           std::string* why = nullptr);

// Says on the error stream that a file is compared with no other (a
// file_reading::no_checksum), why, and that the run goes on.
void warn_no_checksum(const char* dos_path, const std::string& why);

// Ends the run for a file that could not be read whole, with status 255:
// "Can't open input file:" or "Can't read input file:" and the path.
[[noreturn]] void unreadable_file(file_reading how, const char* dos_path);

// The CRC-32 of the node's file, through a buffer of its own. Ends the run
// when the file can't be read whole, or no buffer of 2 bytes can be had.
std::uint32_t file_crc(const index::name_node* node, store::vaddr node_vaddr);

}  // namespace qorl::report
