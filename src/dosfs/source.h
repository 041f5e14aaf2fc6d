// The bytes of a disk image, wherever they lie.
//
// An image is read through a byte_source: a list of extents whose
// concatenation is the image. An extent is a range of one open host file,
// evenly spaced runs of one (the user data of a CD's raw sectors), a run
// of one byte (zeros, for a block a container never wrote; a fill
// byte, for a sector stored as one), or a range of bytes a container's
// reader decoded into memory. A whole image file is one extent; a
// partition is a part of it; an image stored as a file inside another image
// is the list of that file's clusters, mapped down to the host file (or
// the memory) once when it is opened, so that a read never recurses.
// Invariants:
//  (1) extents are in the order of the source's bytes, none empty, and
//      size is the sum of their lengths;
//  (2) a read never goes past size, whatever offset and count it is given;
//      a host file shorter than its extents reads short there, never more;
//  (3) memory extents lie within memory, which no one changes once a
//      source reads it;
//  (4) starts is empty, or holds where each extent starts in the source
//      (as many as extents), so that a read finds its extent by a binary
//      search: a container's disk has one extent per run of blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dosfs {

// An open host file; the descriptor closes when the last source that reads
// it goes.
struct host_file {
  int fd = -1;
  void (*close_fd)(int fd) = nullptr;  // how it is closed, when not by close
                                       //   (a walk's count of descriptors)
  explicit host_file(int descriptor) : fd(descriptor) {}
  ~host_file();
  host_file(const host_file&) = delete;
  host_file& operator=(const host_file&) = delete;
};

enum extent_kind : unsigned char {
  host_bytes,      // offset is in the host file (or in the parent source)
  fill_bytes,      // every byte is fill; offset means nothing
  memory_bytes,    // offset is in the source's memory
  strided_bytes,   // runs of run bytes every stride bytes of the host file,
                   //   one after the other (a CD's user data in its raw
                   //   sectors): offset is where the run of the first byte
                   //   begins, phase how far into it that byte lies
  deflated_bytes,  // part of a block stored compressed in the host file (a
                   //   qcow2 cluster, a stream-optimized VMDK grain):
                   //   offset is where its compressed bytes begin, run how
                   //   many there are at most, stride its size decoded,
                   //   phase how far into it the extent's first byte lies,
                   //   fill 0 for raw deflate, 1 for zlib's wrapping. It is
                   //   decoded when read, a block at a time, into a cache
                   //   of decoded blocks shared by every source and thread
                   //   (source.cc); a block that does not decode reads
                   //   short there
  piece_bytes,     // bytes of another source the source keeps (an extent
                   //   file of a VMDK, the disk of a backing file): offset is
                   //   in that source, phase its index in pieces
};

struct extent {
  std::uint64_t offset;
  std::uint64_t length;
  extent_kind kind = host_bytes;
  std::uint8_t fill = 0;
  std::uint32_t stride = 0;  // strided extents only
  std::uint32_t run = 0;
  std::uint32_t phase = 0;
};

inline extent fill_extent(std::uint64_t length, std::uint8_t fill = 0) {
  return extent{0, length, fill_bytes, fill};
}

inline extent memory_extent(std::uint64_t offset, std::uint64_t length) {
  return extent{offset, length, memory_bytes, 0};
}

struct byte_source {
  std::shared_ptr<const host_file> file;                    // for host extents
  std::shared_ptr<const std::vector<std::uint8_t>> memory;  // for memory
                                                            //   extents
  std::vector<extent> extents;  // host ones in host-file offsets
  std::uint64_t size = 0;
  std::vector<std::uint64_t> starts;  // (4)
  // The sources that piece extents read, which need no host file of this
  // one: a disk in several files. None of them reads this one.
  std::shared_ptr<const std::vector<byte_source>> pieces;
  int nesting = 0;  // the images and archives these bytes lie inside: 0
                    //   for a host file, 1 for a file on its volume, ...
};

// The whole of an open host file of the given size.
byte_source whole_file(std::shared_ptr<const host_file> file,
                       std::uint64_t size);

// The part of parent made of parts (offsets within parent, in order, each
// a host extent, or a fill extent that stands for itself: a container's
// block that was never written); host parts that reach past the parent's
// end are cut there.
byte_source part_of(const byte_source& source,
                    const std::vector<extent>& parts);

// The most bytes of decoded blocks (deflated extents) kept for reads to
// come, shared by every source and thread: 64 MiB, a working set of a
// thousand 64 KiB clusters, which -ii's reads in name order across a
// compressed disk revisit. A test may set less.
extern std::atomic<std::size_t> decoded_block_budget;

// Reads up to count bytes at offset into buffer; returns how many were
// read, fewer at the source's end or where the host file is short or
// can't be read.
std::size_t read_bytes(const byte_source& source, std::uint64_t offset,
                       void* buffer, std::size_t count);

// The first and the last few KiB of an image's host file, read once when
// looking for its format begins: every row of the table of formats reads
// its signatures, headers and end records from there instead of with reads
// of its own. While a window is open, the reads its thread makes of that
// host file inside those two ranges are copies from it; every other read
// goes to the file. A window covers only what its reads got, so a file
// shorter than its source claims reads short as before. Windows nest: one
// opened inside another hides it for its span. An image that is not one
// range of a host file (bytes decoded into memory, a disk in pieces) gets
// no window.
class probe_window {
 public:
  // The signatures, headers and boot sectors of the first sectors; a VHD
  // footer, a ZIP's end record with a short comment and the directory
  // before it of some hundred members. Small, so that looking into a
  // folder of small archives copies no more than it needs; what lies past
  // them (a CD's volume descriptors, a larger directory) is read on its own.
  static constexpr std::size_t head_bytes = 4 << 10;
  static constexpr std::size_t tail_bytes = 8 << 10;

  explicit probe_window(const byte_source& image);
  ~probe_window();
  probe_window(const probe_window&) = delete;
  probe_window& operator=(const probe_window&) = delete;

  // The window's copy of count bytes at offset of file, when it holds all
  // of them.
  bool copy(const host_file* of, std::uint64_t offset, void* out,
            std::size_t count) const;

 private:
  struct range {
    std::uint64_t offset = 0;
    std::size_t length = 0;  // what the read got
    std::unique_ptr<std::uint8_t[]> bytes;
  };
  const host_file* file_ = nullptr;
  range head_;
  range tail_;
  const probe_window* saved_;
};

}  // namespace dosfs
