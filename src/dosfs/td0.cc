// Sydex TeleDisk's .TD0: a 12-byte header ("TD", or "td" when the rest of
// the file is compressed), an optional comment block, then each track as a
// header and its sectors, each a header and, unless it holds none, a data
// block stored raw, as a repeated 2-byte pattern, or as runs of literals
// and repeated fragments. A track of 255 sectors ends the image.
//
// The compressed form is LZSS (a 4 KiB window that starts as spaces,
// matches of 3 to 60 bytes) whose literals and lengths are coded by an
// adaptive Huffman tree of 314 symbols, and whose match positions carry
// their upper 6 bits in a fixed prefix code and the lower 6 as they are.
//
// Every sector is decoded into memory, floppy-sized: the disk costs what
// it holds, never more than max_disk. The header's CRC is checked, and a
// mismatch is damage, as are sectors flagged with a CRC error or without
// their data (lay_out_floppy says how many).
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::size_t header_size = 12;
constexpr std::uint8_t comment_flag = 0x80;   // in the stepping byte
constexpr std::uint8_t end_of_image = 0xFF;   // a track's sector count
constexpr std::uint8_t crc_error = 0x02;      // a sector's flags
constexpr std::uint8_t not_allocated = 0x10;  //   skipped as free by DOS
constexpr std::uint8_t no_data = 0x20;        //   an ID without data
constexpr std::uint8_t max_size_code = 6;
constexpr std::size_t max_disk = 16 << 20;
// The most the compressed form is decoded to: a disk of max_disk bytes in
// sectors, each with its 9 bytes of header, length and method, and the
// tracks' headers and the comment. A few bits of input can decode to 60
// bytes, so without it a small file could make work and memory far beyond
// any floppy.
constexpr std::size_t max_body =
    max_disk + max_floppy_sectors * 9 + 256 * 2 * 4 + (1 << 16);

// TeleDisk's CRC-16: polynomial 0xA097, from 0, most significant bit
// first.
std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<std::uint16_t>(p[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? crc << 1 ^ 0xA097
                                                           : crc << 1);
    }
  }
  return crc;
}

// The adaptive Huffman coded LZSS of the compressed form.
class lzhuf_decoder {
 public:
  explicit lzhuf_decoder(const std::vector<std::uint8_t>& in) : in_(in) {
    start_tree();
    // The prefix code of a position's upper 6 bits: 1 code of 3 bits, 3 of
    // 4, 8 of 5, 12 of 6, 24 of 7 and 16 of 8, assigned in order.
    const int counts[] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
    int code = 0, next = 0;
    for (int length = 3; length <= 8; ++length) {
      for (int k = 0; k < counts[length]; ++k, ++code) {
        int span = 1 << (8 - length);
        for (int i = 0; i < span; ++i) {
          upper_[next + i] = static_cast<std::uint8_t>(code);
          length_[next + i] = static_cast<std::uint8_t>(length);
        }
        next += span;
      }
    }
  }

  // Decodes all of the input into out, at most limit bytes; false when
  // the limit was reached first.
  bool decode(std::vector<std::uint8_t>& out, std::size_t limit) {
    window_.fill(' ');
    std::size_t r = window_size - max_match;
    while (bits_left() > 0) {
      int c = decode_symbol();
      if (c < 256) {
        if (out.size() >= limit) {
          return false;
        }
        out.push_back(static_cast<std::uint8_t>(c));
        window_[r++ & (window_size - 1)] = static_cast<std::uint8_t>(c);
        continue;
      }
      std::size_t from = (r - decode_position() - 1) & (window_size - 1);
      std::size_t length = static_cast<std::size_t>(c - 255 + threshold);
      for (std::size_t k = 0; k < length; ++k) {
        if (out.size() >= limit) {
          return false;
        }
        std::uint8_t b = window_[(from + k) & (window_size - 1)];
        out.push_back(b);
        window_[r++ & (window_size - 1)] = b;
      }
    }
    return true;
  }

 private:
  static constexpr std::size_t window_size = 4096;
  static constexpr int max_match = 60;
  static constexpr int threshold = 2;
  static constexpr int symbols = 256 - threshold + max_match;  // 314
  static constexpr int nodes = 2 * symbols - 1;
  static constexpr int root = nodes - 1;
  static constexpr unsigned max_freq = 0x8000;

  // The bits of input not yet taken (the buffer's and the rest's).
  std::uint64_t bits_left() const {
    return (in_.size() - at_) * 8 + real_bits_;
  }

  void fill() {
    while (held_ <= 8) {
      unsigned byte = 0;
      if (at_ < in_.size()) {
        byte = in_[at_++];
        real_bits_ += 8;
      }
      buffer_ |= byte << (8 - held_);
      held_ += 8;
    }
  }

  int bit() {
    fill();
    int b = (buffer_ & 0x8000) != 0;
    buffer_ = (buffer_ << 1) & 0xFFFF;
    --held_;
    real_bits_ -= real_bits_ > 0;
    return b;
  }

  unsigned byte() {
    fill();
    unsigned b = buffer_ >> 8;
    buffer_ = (buffer_ << 8) & 0xFFFF;
    held_ -= 8;
    real_bits_ -= std::min<std::uint64_t>(real_bits_, 8);
    return b;
  }

  void start_tree() {
    for (int i = 0; i < symbols; ++i) {
      freq_[i] = 1;
      son_[i] = i + nodes;
      parent_[i + nodes] = i;
    }
    for (int i = 0, j = symbols; j <= root; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      parent_[i] = parent_[i + 1] = j;
    }
    freq_[nodes] = 0xFFFF;
    parent_[root] = 0;
  }

  // Halves the counts and rebuilds the tree, when the root's reaches
  // max_freq.
  void rebuild() {
    int j = 0;
    for (int i = 0; i < nodes; ++i) {
      if (son_[i] >= nodes) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (int i = 0, k = symbols; k < nodes; i += 2, ++k) {
      unsigned f = freq_[i] + freq_[i + 1];
      freq_[k] = f;
      int l = k - 1;
      while (f < freq_[l]) {
        --l;
      }
      ++l;
      std::memmove(&freq_[l + 1], &freq_[l], (k - l) * sizeof freq_[0]);
      freq_[l] = f;
      std::memmove(&son_[l + 1], &son_[l], (k - l) * sizeof son_[0]);
      son_[l] = i;
    }
    for (int i = 0; i < nodes; ++i) {
      int k = son_[i];
      parent_[k] = i;
      if (k < nodes) {
        parent_[k + 1] = i;
      }
    }
  }

  void update(int c) {
    if (freq_[root] == max_freq) {
      rebuild();
    }
    c = parent_[c + nodes];
    do {
      unsigned k = ++freq_[c];
      int l = c + 1;
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        --l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        int i = son_[c];
        parent_[i] = l;
        if (i < nodes) {
          parent_[i + 1] = l;
        }
        int j = son_[l];
        son_[l] = i;
        parent_[j] = c;
        if (j < nodes) {
          parent_[j + 1] = c;
        }
        son_[c] = j;
        c = l;
      }
      c = parent_[c];
    } while (c != 0);
  }

  int decode_symbol() {
    int c = son_[root];
    while (c < nodes) {
      c = son_[c + bit()];
    }
    c -= nodes;
    update(c);
    return c;
  }

  std::size_t decode_position() {
    unsigned i = byte();
    unsigned upper = upper_[i];
    for (int j = length_[i] - 2; j > 0; --j) {
      i = (i << 1) + static_cast<unsigned>(bit());
    }
    return upper << 6 | (i & 0x3F);
  }

  const std::vector<std::uint8_t>& in_;
  std::size_t at_ = 0;
  unsigned buffer_ = 0;  // 16 bits, the next at the top
  int held_ = 0;
  std::uint64_t real_bits_ = 0;  // of held_, those of the input
  std::array<std::uint8_t, window_size> window_{};
  std::array<unsigned, nodes + 1> freq_{};
  std::array<int, nodes + symbols> parent_{};
  std::array<int, nodes> son_{};
  std::array<std::uint8_t, 256> upper_{};
  std::array<std::uint8_t, 256> length_{};
};

// The bytes after the header, read from a source or from memory.
struct body_reader {
  const byte_source& source;
  std::uint64_t at;

  bool read(void* out, std::size_t n) {
    if (read_bytes(source, at, out, n) < n) {
      return false;
    }
    at += n;
    return true;
  }
};

// Decodes one sector's data block of length bytes (its method first)
// into out, size bytes; false when it does not decode to them.
bool decode_sector(const std::uint8_t* block, std::size_t length,
                   std::uint8_t* out, std::size_t size) {
  if (length == 0) {
    return false;
  }
  std::uint8_t method = block[0];
  const std::uint8_t* p = block + 1;
  const std::uint8_t* end = block + length;
  std::size_t done = 0;
  if (method == 0) {
    if (static_cast<std::size_t>(end - p) < size) {
      return false;
    }
    std::memcpy(out, p, size);
    return true;
  }
  if (method == 1) {
    // Repeated 2-byte patterns: a count, then the pattern.
    while (done < size && end - p >= 4) {
      std::size_t count = le16(p);
      for (std::size_t k = 0; k < count && done + 2 <= size; ++k) {
        out[done++] = p[2];
        out[done++] = p[3];
      }
      p += 4;
    }
    return done == size;
  }
  if (method == 2) {
    // Runs: 0 and a length, then that many literal bytes; or n > 0 and a
    // count, then a fragment of 2^n bytes repeated count times.
    while (done < size && end - p >= 2) {
      std::size_t code = p[0];
      std::size_t n = p[1];
      p += 2;
      if (code == 0) {
        if (static_cast<std::size_t>(end - p) < n || done + n > size) {
          return false;
        }
        std::memcpy(out + done, p, n);
        done += n;
        p += n;
        continue;
      }
      if (code > 8) {
        return false;
      }
      std::size_t fragment = std::size_t{1} << code;
      if (static_cast<std::size_t>(end - p) < fragment ||
          done + fragment * n > size) {
        return false;
      }
      for (std::size_t k = 0; k < n; ++k) {
        std::memcpy(out + done, p, fragment);
        done += fragment;
      }
      p += fragment;
    }
    return done == size;
  }
  return false;
}

}  // namespace

bool unwrap_td0(const byte_source& image, unwrapped& out) {
  std::uint8_t header[header_size];
  if (read_bytes(image, 0, header, sizeof header) < sizeof header ||
      !(std::memcmp(header, "TD", 2) == 0 ||
        std::memcmp(header, "td", 2) == 0) ||
      header[4] < 10 || header[4] > 0x30) {
    return false;  // the version, 1.0 to 3.0, makes "TD" a sign
  }
  std::string damage;
  if (crc16(header, 10) != le16(header + 10)) {
    damage = "its header's CRC is wrong";
  }
  // The body: the image's own bytes, or what they decode to.
  byte_source decoded;
  if (header[0] == 't') {
    if (header[4] < 20) {
      return not_read(out, "TeleDisk",
                      " of version 1 with advanced compression, which this "
                      "reader lacks");
    }
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(
        std::min<std::uint64_t>(image.size - header_size, max_disk)));
    packed.resize(read_bytes(image, header_size, packed.data(), packed.size()));
    auto body = std::make_shared<std::vector<std::uint8_t>>();
    if (!lzhuf_decoder(packed).decode(*body, max_body)) {
      damage =
          damage.empty() ? "it decodes to more than a floppy holds" : damage;
    }
    decoded.size = body->size();
    if (!body->empty()) {
      decoded.extents.push_back(memory_extent(0, body->size()));
    }
    decoded.memory = std::move(body);
  } else {
    decoded = part_of(image, {extent{header_size, image.size - header_size}});
  }
  body_reader body{decoded, 0};
  if ((header[7] & comment_flag) != 0) {
    std::uint8_t comment[10];
    if (!body.read(comment, sizeof comment)) {
      return not_read(out, "TeleDisk", " whose comment is cut short");
    }
    body.at += le16(comment + 2);
  }
  // Every sector's bytes, decoded in the order of the image.
  auto sectors_bytes = std::make_shared<std::vector<std::uint8_t>>();
  std::vector<floppy_sector> sectors;
  std::string cut;
  std::vector<std::uint8_t> block;
  while (cut.empty()) {
    std::uint8_t track[4];
    if (!body.read(track, 1)) {
      cut = "its tracks end before the last";
      break;
    }
    if (track[0] == end_of_image) {
      break;
    }
    if (!body.read(track + 1, 3)) {
      cut = "a track header runs off the image";
      break;
    }
    for (int i = 0; i < track[0]; ++i) {
      if (sectors.size() == max_floppy_sectors) {
        cut = "it holds more sectors than a floppy";
        break;
      }
      std::uint8_t s[6];
      if (!body.read(s, sizeof s)) {
        cut = "a sector header runs off the image";
        break;
      }
      std::uint32_t size = std::uint32_t{128} << std::min(s[3], max_size_code);
      floppy_sector f{track[1],
                      static_cast<std::uint8_t>(track[2] & 0x7F),
                      s[2],
                      size,
                      floppy_sector::unread,
                      0,
                      0};
      if ((s[4] & (not_allocated | no_data)) != 0 || s[3] > max_size_code) {
        if ((s[4] & not_allocated) != 0) {
          f.kind = floppy_sector::fill;  // free space, left out as zeros
        }
        sectors.push_back(f);
        continue;
      }
      std::uint8_t length[2];
      if (!body.read(length, 2)) {
        cut = "a sector runs off the image";
        break;
      }
      block.resize(le16(length));
      if (!body.read(block.data(), block.size())) {
        cut = "a sector runs off the image";
        break;
      }
      if (sectors_bytes->size() + size > max_disk) {
        cut = "it holds more than a floppy";
        break;
      }
      f.offset = sectors_bytes->size();
      sectors_bytes->resize(f.offset + size);
      if (!decode_sector(block.data(), block.size(),
                         sectors_bytes->data() + f.offset, size)) {
        cut = "a sector's data does not decode";
        break;
      }
      f.kind =
          (s[4] & crc_error) != 0 ? floppy_sector::unread : floppy_sector::data;
      sectors.push_back(f);
    }
  }
  if (sectors.empty()) {
    return not_read(out, "TeleDisk", " that holds no sector");
  }
  byte_source all;
  all.size = sectors_bytes->size();
  if (all.size > 0) {
    all.extents.push_back(memory_extent(0, all.size));
  }
  all.memory = std::move(sectors_bytes);
  disk_builder disk{all, "sector"};
  if (!damage.empty()) {
    disk.add_damage(damage);
  }
  lay_out_floppy(sectors, disk);
  if (!cut.empty()) {
    disk.add_damage(cut);
  }
  return disk.finish(out);
}

}  // namespace dosfs
