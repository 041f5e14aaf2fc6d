/*
 * Encodes a raw sector image as IMD or TD0 bytes in memory. Both writers go through cylinders,
 * heads and the interleaved sector order, finding each sector in the raw image by its index.
 * td0_of builds the body and hands it to td0_with_body, which adds the header and, for the
 * advanced form, compresses the body with a fresh lzhuf_encoder. The raw image must hold cylinders
 * x heads x sectors x 512 bytes.
 */
#include "support/floppy_writers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace test_support {

namespace {

constexpr int sector_size = 512;

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}

// The order a track's sectors are stored in: 1, 10, 2, 11, ... for 18.
std::vector<int> interleaved(int sectors) {
  std::vector<int> order;
  // Rounding up gives an odd count's extra sector to the first half: 9 sectors come out as 1, 6,
  // 2, 7, 3, 8, 4, 9, 5.
  int half = (sectors + 1) / 2;
  for (int i = 0; i < half; ++i) {
    order.push_back(i + 1);
    if (i + 1 + half <= sectors) {
      order.push_back(i + 1 + half);
    }
  }
  return order;
}

bool one_byte_value(const char* p) {
  return std::all_of(p, p + sector_size, [&](char c) { return c == p[0]; });
}

std::uint16_t crc16(const std::string& bytes) {
  // Polynomial 0xA097, high bit first, starting from 0 and with no final inversion.
  std::uint16_t crc = 0;
  for (unsigned char c : bytes) {
    crc ^= static_cast<std::uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0xA097
                                                    : crc << 1);
    }
  }
  return crc;
}

// A sector's data as TeleDisk's runs: literal stretches and 2-byte
// fragments repeated where a pair repeats at least 3 times.
std::string runs_of(const char* p) {
  std::string out;
  int i = 0;
  std::string literal;
  auto flush = [&] {
    // The count is one byte, so 512 literal bytes go out as pieces of 255, 255 and 2. An empty
    // literal writes nothing.
    for (std::size_t at = 0; at < literal.size(); at += 255) {
      std::string piece = literal.substr(at, 255);
      out += '\0';
      out += static_cast<char>(piece.size());
      out += piece;
    }
    literal.clear();
  };
  while (i < sector_size) {
    int repeats = 0;
    // The first bound keeps both bytes of the pair inside the sector, the second keeps the count
    // in one byte. The pair at i counts itself, so repeats is 0 only at the sector's last byte.
    while (i + 2 * (repeats + 1) <= sector_size && repeats < 255 &&
           p[i + 2 * repeats] == p[i] && p[i + 2 * repeats + 1] == p[i + 1]) {
      ++repeats;
    }
    if (repeats >= 3) {
      flush();
      out += '\1';  // fragments of 2^1 bytes
      out += static_cast<char>(repeats);
      out.append(p + i, 2);
      i += 2 * repeats;
    } else {
      literal += p[i++];
    }
  }
  flush();
  return out;
}

// The adaptive Huffman coded LZSS of TeleDisk's advanced compression, as
// its public descriptions give it: the writer's side.
class lzhuf_encoder {
 public:
  // A son of nodes or more is a leaf holding symbol + nodes; a smaller one is the first of two
  // neighbouring children. The 314 leaves start in nodes 0 to 313 and nodes 314 to 626 each join
  // the next pair, so frequencies never fall as the index grows, an order that rebuild and update
  // keep.
  lzhuf_encoder() {
    for (int i = 0; i < symbols; ++i) {
      freq[i] = 1;
      son[i] = i + nodes;
      parent[i + nodes] = i;
    }
    for (int i = 0, j = symbols; j <= root; i += 2, ++j) {
      freq[j] = freq[i] + freq[i + 1];
      son[j] = i;
      parent[i] = parent[i + 1] = j;
    }
    // The upward scan in update stops at this entry, since the root is never counted past 0x8000;
    // the root's parent of 0 ends the climb there.
    freq[nodes] = 0xFFFF;
    parent[root] = 0;
  }

  std::string encode(const std::string& in) {
    // Matches found through the last place each 3 bytes were seen.
    std::vector<int> last(1 << 16, -1);
    std::size_t i = 0;
    while (i < in.size()) {
      int length = 0;
      std::size_t from = 0;
      if (i + 3 <= in.size()) {
        unsigned key = (static_cast<unsigned char>(in[i]) * 251u +
                        static_cast<unsigned char>(in[i + 1])) *
                           251u +
                       static_cast<unsigned char>(in[i + 2]);
        // Different triples can share a key, so the loop below compares from the first byte. The
        // match may run past i: eight equal bytes become one literal and a match of length 7 at
        // position 0.
        key &= 0xFFFF;
        int seen = last[key];
        last[key] = static_cast<int>(i);
        if (seen >= 0 && i - static_cast<std::size_t>(seen) < 4000) {
          from = static_cast<std::size_t>(seen);
          while (length < 60 && i + length < in.size() &&
                 in[from + length] == in[i + length]) {
            ++length;
          }
        }
      }
      if (length >= 3) {
        // Symbols 0 to 255 are bytes, and 256 to 313 are match lengths 3 to 60.
        put_symbol(253 + length);
        std::size_t position = i - from - 1;
        put_position(static_cast<unsigned>(position));
        i += length;
      } else {
        put_symbol(static_cast<unsigned char>(in[i]));
        ++i;
      }
    }
    std::string out;
    for (std::size_t b = 0; b < bits.size(); b += 8) {
      unsigned byte = 0;
      for (int k = 0; k < 8; ++k) {
        byte = byte << 1 | (b + k < bits.size() && bits[b + k]);
      }
      out += static_cast<char>(byte);
    }
    return out;
  }

 private:
  static constexpr int symbols = 314;
  static constexpr int nodes = 2 * symbols - 1;
  static constexpr int root = nodes - 1;

  void put_bits(unsigned code, int n) {
    for (int k = n - 1; k >= 0; --k) {
      bits.push_back((code >> k & 1) != 0);
    }
  }

  void put_symbol(int c) {
    std::vector<bool> path;
    // Children sit at an even index and the one after, so a node's lowest bit is its branch, found
    // here last to first. The tree changes only after the code is taken, as a reader knows the
    // symbol only then.
    for (int k = parent[c + nodes]; k != root; k = parent[k]) {
      path.push_back((k & 1) != 0);
    }
    bits.insert(bits.end(), path.rbegin(), path.rend());
    update(c);
  }

  void put_position(unsigned position) {
    // The upper 6 bits in the prefix code of lengths 3, 4 x3, 5 x8, 6 x12,
    // 7 x24 and 8 x16, in order; the lower 6 as they are.
    static const int lengths[] = {3, 4, 5, 6, 7, 8};
    static const int counts[] = {1, 3, 8, 12, 24, 16};
    unsigned upper = position >> 6;
    unsigned code = 0;
    unsigned index = 0;
    // Codes count up within a length and double at the next. Position 300 has upper part 4, coded
    // 01010, then 44 as 101100. A position of 4096 or more would write nothing; encode stays below
    // 4000.
    for (int g = 0; g < 6; ++g) {
      for (int k = 0; k < counts[g]; ++k, ++index, ++code) {
        if (index == upper) {
          put_bits(code, lengths[g]);
          put_bits(position & 0x3F, 6);
          return;
        }
      }
      code <<= 1;
    }
  }

  void rebuild() {
    int j = 0;
    // Leaves move to the front in their order, with halves rounded up so that no frequency becomes
    // 0.
    for (int i = 0; i < nodes; ++i) {
      if (son[i] >= nodes) {
        freq[j] = (freq[i] + 1) / 2;
        son[j] = son[i];
        ++j;
      }
    }
    // Each new parent is inserted behind the last node that isn't heavier, which keeps the order
    // by frequency. The parent links are filled in last because insertion moves nodes.
    for (int i = 0, k = symbols; k < nodes; i += 2, ++k) {
      unsigned f = freq[i] + freq[i + 1];
      int l = k - 1;
      while (f < freq[l]) {
        --l;
      }
      ++l;
      for (int m = k; m > l; --m) {
        freq[m] = freq[m - 1];
        son[m] = son[m - 1];
      }
      freq[l] = f;
      son[l] = i;
    }
    for (int i = 0; i < nodes; ++i) {
      int k = son[i];
      parent[k] = i;
      if (k < nodes) {
        parent[k + 1] = i;
      }
    }
  }

  void update(int c) {
    if (freq[root] == 0x8000) {
      rebuild();
    }
    c = parent[c + nodes];
    // Each node up to the root gains 1. One that now outweighs its neighbour changes places with
    // the last lighter node, children and all: a first byte of 0 moves from node 0 to node 313,
    // the last of frequency 1.
    do {
      unsigned k = ++freq[c];
      int l = c + 1;
      if (k > freq[l]) {
        while (k > freq[++l]) {
        }
        --l;
        freq[c] = freq[l];
        freq[l] = k;
        int i = son[c];
        parent[i] = l;
        if (i < nodes) {
          parent[i + 1] = l;
        }
        int j = son[l];
        son[l] = i;
        parent[j] = c;
        if (j < nodes) {
          parent[j + 1] = c;
        }
        son[c] = j;
        c = l;
      }
      c = parent[c];
    } while (c != 0);
  }

  std::vector<bool> bits;
  std::array<unsigned, nodes + 1> freq{};
  std::array<int, nodes + symbols> parent{};
  std::array<int, nodes> son{};
};

}  // namespace

std::string imd_of(const std::string& raw, const floppy_shape& shape,
                   const imd_options& options) {
  std::string out = "IMD 1.18: 24/12/2026 13:00:00\r\nwritten by a test\r\n";
  out += '\x1A';
  std::vector<int> order = interleaved(shape.sectors);
  for (int c = 0; c < shape.cylinders; ++c) {
    for (int h = 0; h < shape.heads; ++h) {
      bool maps = (c * shape.heads + h) % 2 == 1;
      out += '\x05';  // 250 kbps MFM
      out += static_cast<char>(c);
      out += static_cast<char>(h | (maps ? 0xC0 : 0));
      out += static_cast<char>(shape.sectors);
      out += '\x02';  // 512 bytes
      for (int s : order) {
        out += static_cast<char>(s);
      }
      if (maps) {
        out += std::string(shape.sectors, static_cast<char>(c));
        out += std::string(shape.sectors, static_cast<char>(h));
      }
      for (int s : order) {
        // Cylinder 1, head 0, sector 1 of a two-head disk with 18 sectors is index 36, at byte
        // 18432.
        int index = (c * shape.heads + h) * shape.sectors + s - 1;
        const char* p = raw.data() + std::size_t{512} * index;
        // A sector in both sets counts as unavailable, and one with a data error is stored in full
        // even when it is one byte value.
        if (options.unavailable.count(index) != 0) {
          out += '\0';
        } else if (options.data_errors.count(index) != 0) {
          out += '\x05';
          out.append(p, sector_size);
        } else if (one_byte_value(p)) {
          out += '\x02';
          out += p[0];
        } else {
          out += '\x01';
          out.append(p, sector_size);
        }
      }
    }
  }
  return out;
}

std::string td0_with_body(const std::string& body, int heads,
                          const td0_options& options) {
  std::string header = options.advanced ? "td" : "TD";
  header += '\0';    // sequence
  header += '\0';    // check sequence
  header += '\x15';  // version 2.1
  header += '\x02';  // 250 kbps
  header += '\x04';  // a 3.5-inch drive
  header += options.comment ? '\x80' : '\0';
  header += '\0';
  header += static_cast<char>(heads);
  std::uint16_t crc = crc16(header);
  // The CRC covers the 10 header bytes before it; the bad one differs in two bits.
  put16(header, options.bad_header_crc ? crc ^ 0x0101 : crc);
  return header + (options.advanced ? lzhuf_encoder().encode(body) : body);
}

std::string td0_of(const std::string& raw, const floppy_shape& shape,
                   const td0_options& options) {
  std::string body;
  std::string text = std::string("written by a test") + '\0';
  std::string comment;
  put16(comment, static_cast<unsigned>(text.size()));
  comment += std::string("\x7e\x0b\x18\x0d\x00\x00", 6);  // 2026-12-24 13:00
  // The block's CRC goes in front of it but covers its length, date and text.
  std::uint16_t comment_crc = crc16(comment + text);
  put16(body, comment_crc);
  body += comment + text;
  std::vector<int> order = interleaved(shape.sectors);
  for (int c = 0; c < shape.cylinders; ++c) {
    for (int h = 0; h < shape.heads; ++h) {
      std::string track;
      track += static_cast<char>(shape.sectors);
      track += static_cast<char>(c);
      track += static_cast<char>(h);
      body += track;
      body += static_cast<char>(crc16(track) & 0xFF);
      for (int s : order) {
        int index = (c * shape.heads + h) * shape.sectors + s - 1;
        const char* p = raw.data() + std::size_t{512} * index;
        std::string data(p, sector_size);
        std::string sector;
        sector += static_cast<char>(c);
        sector += static_cast<char>(h);
        sector += static_cast<char>(s);
        sector += '\x02';
        sector += '\0';
        sector += static_cast<char>(crc16(data) & 0xFF);
        std::string block;
        bool pattern = true;
        for (int i = 2; i < sector_size && pattern; ++i) {
          pattern = p[i] == p[i % 2];
        }
        if (pattern) {
          block = '\x01';
          put16(block, sector_size / 2);
          block.append(p, 2);
        } else if (c % 2 == 0) {
          block = '\0' + data;
        } else {
          block = '\x02' + runs_of(p);
        }
        body += sector;
        // The size counts the type byte, so a raw sector has 513.
        put16(body, static_cast<unsigned>(block.size()));
        body += block;
      }
    }
  }
  body += '\xFF';
  td0_options with_comment = options;
  // The body already starts with a comment block, so the flag must be set whatever the caller
  // chose.
  with_comment.comment = true;
  return td0_with_body(body, shape.heads, with_comment);
}

}  // namespace test_support
