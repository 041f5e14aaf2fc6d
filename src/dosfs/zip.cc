// The ZIP reader: the end record, the central directory (ZIP64's too), and
// where a member's data lies. A ZIP file whose end record is missing (cut
// short) is read from its members' local headers as far as they go.
#include <algorithm>
#include <cstring>
#include <memory>

#include "dosfs/archive.h"
#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t end64_signature = 0x06064b50;
constexpr std::uint32_t locator64_signature = 0x07064b50;
constexpr std::uint32_t spanned_signature = 0x08074b50;

constexpr std::size_t local_size = 30;
constexpr std::size_t central_size = 46;
constexpr std::size_t end_size = 22;
constexpr std::size_t end64_size = 56;
constexpr std::size_t locator64_size = 20;
constexpr std::size_t max_comment = 65535;
// A directory record with its three variable parts at their longest.
constexpr std::size_t max_record = central_size + 3 * 65535;
constexpr std::size_t directory_window = 1 << 20;

constexpr std::uint16_t flag_encrypted = 1 << 0;
constexpr std::uint16_t flag_descriptor = 1 << 3;  // sizes after the data
constexpr std::uint16_t flag_strong = 1 << 6;
constexpr std::uint16_t flag_utf8 = 1 << 11;

constexpr std::uint32_t dos_directory = 0x10;  // an attribute's bit

const char* method_name(std::uint16_t method) {
  switch (method) {
  case 1:
    return "shrink";
  case 2:
  case 3:
  case 4:
  case 5:
    return "reduce";
  case 6:
    return "implode";
  case 9:
    return "deflate64";
  case 12:
    return "bzip2";
  case 14:
    return "LZMA";
  case 93:
    return "Zstandard";
  case 95:
    return "XZ";
  case 98:
    return "PPMd";
  case 99:
    return "AES encryption";
  default:
    return "an unknown method";
  }
}

// The version of an AES-encrypted member's extra field (0x9901): 1 (AE-1)
// keeps the CRC-32 of the contents, 2 (AE-2) writes 0 in its place; 0 when
// there is none.
std::uint16_t aes_version(const std::uint8_t* extra, std::size_t length) {
  for (std::size_t at = 0; at + 4 <= length;) {
    std::uint16_t id = le16(extra + at);
    std::uint16_t n = le16(extra + at + 2);
    if (at + 4 + n > length) {
      return 0;
    }
    if (id == 0x9901 && n >= 2) {
      return le16(extra + at + 4);
    }
    at += 4 + n;
  }
  return 0;
}

archive_member member_of(std::uint16_t flags, std::uint16_t method,
                         std::uint32_t crc, std::uint64_t packed,
                         std::uint64_t size, std::uint64_t header,
                         std::uint16_t aes) {
  archive_member m{};
  m.data_offset = header;
  m.packed_size = packed;
  m.size = size;
  m.crc = crc;
  m.encrypted = (flags & (flag_encrypted | flag_strong)) != 0 || method == 99;
  // AES-encrypted members may keep no CRC at all (AE-2 writes 0).
  m.has_crc = method != 99 || aes == 1;
  m.method = method == 0   ? method_stored
             : method == 8 ? method_deflated
                           : method_other;
  if (m.method == method_other) {
    m.method_name = method_name(method);  // only a message names it
  }
  return m;
}

// The ZIP64 extra field's values, for those the fixed fields mark as too
// large (0xFFFFFFFF), in the order they come there.
void read_zip64_extra(const std::uint8_t* extra, std::size_t length,
                      std::uint64_t& size, std::uint64_t& packed,
                      std::uint64_t& header) {
  std::size_t at = 0;
  while (at + 4 <= length) {
    std::uint16_t id = le16(extra + at);
    std::uint16_t n = le16(extra + at + 2);
    if (at + 4 + n > length) {
      return;
    }
    if (id == 0x0001) {
      const std::uint8_t* v = extra + at + 4;
      std::size_t left = n;
      for (std::uint64_t* field : {&size, &packed, &header}) {
        if (*field == 0xFFFFFFFF) {
          if (left < 8) {
            return;
          }
          *field = le64(v);
          v += 8;
          left -= 8;
        }
      }
      return;
    }
    at += 4 + n;
  }
}

// The offset of the end record, or ~0: the last one whose comment reaches
// the archive's end exactly, or, in bytes that begin as a ZIP file does,
// any whose comment fits (a ZIP file with bytes after it).
std::uint64_t find_end(const byte_source& bytes, bool begins_as_zip) {
  if (bytes.size < end_size) {
    return ~std::uint64_t{0};
  }
  // Nearly every archive has no comment: its end record ends it.
  std::uint8_t last[end_size];
  if (read_bytes(bytes, bytes.size - end_size, last, sizeof last) ==
          sizeof last &&
      le32(last) == end_signature && le16(last + 20) == 0) {
    return bytes.size - end_size;
  }
  // A short comment is found in the last bytes, which the look for the
  // image's format read already (probe_window); past them, the whole of
  // the longest comment is searched. The search goes from the end, so the
  // record it finds in the last bytes is the one the whole search finds.
  std::uint64_t loose = ~std::uint64_t{0};
  for (std::uint64_t span : {std::uint64_t{probe_window::tail_bytes},
                             std::uint64_t{end_size + max_comment}}) {
    std::uint64_t from = bytes.size > span ? bytes.size - span : 0;
    // Not cleared first: every byte is read into it.
    std::size_t size = static_cast<std::size_t>(bytes.size - from);
    auto tail = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (read_bytes(bytes, from, tail.get(), size) < size) {
      return ~std::uint64_t{0};
    }
    loose = ~std::uint64_t{0};
    for (std::size_t at = size - end_size + 1; at-- > 0;) {
      if (le32(&tail[at]) != end_signature) {
        continue;
      }
      std::uint64_t reach = at + end_size + le16(&tail[at + 20]);
      if (reach == size) {
        return from + at;
      }
      if (reach < size && loose == ~std::uint64_t{0}) {
        loose = from + at;
      }
    }
    if (from == 0) {
      break;  // the whole archive was searched
    }
  }
  return begins_as_zip ? loose : ~std::uint64_t{0};
}

// The local header of a member, and where its data starts; false, with
// damage, when the header is not where the directory says.
bool zip_packed_bytes(const volume& vol, const archive_member& m,
                      byte_source& packed, std::string& damage) {
  std::uint8_t h[local_size];
  if (read_bytes(vol.bytes, m.data_offset, h, sizeof h) < sizeof h) {
    damage = "is cut short: the archive ends before its data";
    return false;
  }
  if (le32(h) != local_signature) {
    damage = "is damaged: its local header is not where the directory says";
    return false;
  }
  std::uint64_t data = m.data_offset + local_size + le16(h + 26) + le16(h + 28);
  packed = part_of(vol.bytes, {extent{data, m.packed_size}});
  if (packed.size < m.packed_size) {
    damage = "is cut short: the archive holds " + std::to_string(packed.size) +
             " of its " + std::to_string(m.packed_size) + " stored bytes";
    return false;
  }
  return true;
}

// The members named by the local headers from the archive's start, as far
// as they go: an archive whose directory is gone.
std::vector<found_member> read_local_headers(const byte_source& bytes,
                                             std::string& damage) {
  std::vector<found_member> found;
  std::uint64_t at = 0;
  std::uint8_t h[local_size];
  while (read_bytes(bytes, at, h, sizeof h) == sizeof h &&
         le32(h) == local_signature) {
    std::uint16_t flags = le16(h + 6);
    std::uint16_t name_length = le16(h + 26);
    std::uint16_t extra_length = le16(h + 28);
    std::uint64_t packed = le32(h + 18);
    std::uint64_t size = le32(h + 22);
    std::uint64_t header = at;
    std::vector<std::uint8_t> rest(name_length + extra_length);
    if (read_bytes(bytes, at + local_size, rest.data(), rest.size()) <
        rest.size()) {
      break;
    }
    read_zip64_extra(rest.data() + name_length, extra_length, size, packed,
                     header);
    std::uint64_t data = at + local_size + rest.size();
    if ((flags & flag_descriptor) != 0) {
      add_damage(damage,
                 "a member's size is known only from the directory; "
                 "the members after it can't be found");
      break;
    }
    if (data + packed > bytes.size) {
      break;  // the member cut short is named by no whole record
    }
    found_member& f = found.emplace_back();
    f.path.assign(reinterpret_cast<const char*>(rest.data()), name_length);
    f.utf8 = (flags & flag_utf8) != 0;
    f.is_dir =
        !f.path.empty() && (f.path.back() == '/' || f.path.back() == '\\');
    f.time = le16(h + 10);
    f.date = le16(h + 12);
    f.member = member_of(flags, le16(h + 8), le32(h + 14), packed, size, at,
                         aes_version(rest.data() + name_length, extra_length));
    at = data + packed;
  }
  return found;
}

}  // namespace

std::shared_ptr<volume> open_zip(const byte_source& bytes, std::string&) {
  std::uint8_t head[4] = {};
  read_bytes(bytes, 0, head, sizeof head);
  std::uint32_t first = le32(head);
  bool begins_as_zip = first == local_signature || first == spanned_signature;
  std::uint64_t end = find_end(bytes, begins_as_zip);
  std::string damage;
  std::vector<found_member> found;
  if (end == ~std::uint64_t{0}) {
    if (first != local_signature) {
      return nullptr;
    }
    found = read_local_headers(bytes, damage);
    add_damage(damage,
               "the archive is cut short: its directory is gone; listed "
               "from its members' own headers, " +
                   std::to_string(found.size()) + " found");
    return make_archive(bytes, "ZIP", found, damage, zip_packed_bytes);
  }
  std::uint8_t e[end_size];
  read_bytes(bytes, end, e, sizeof e);
  std::uint64_t disk = le16(e + 4);
  std::uint64_t directory_disk = le16(e + 6);
  std::uint64_t count = le16(e + 10);
  std::uint64_t directory_size = le32(e + 12);
  std::uint64_t directory_at = le32(e + 16);
  // ZIP64: the locator just before the end record points at the larger
  // record, whose fields stand for those marked too large here.
  std::uint64_t directory_end = end;
  std::uint8_t locator[locator64_size];
  if (end >= locator64_size &&
      read_bytes(bytes, end - locator64_size, locator, sizeof locator) ==
          sizeof locator &&
      le32(locator) == locator64_signature) {
    std::uint64_t at64 = le64(locator + 8);
    std::uint8_t e64[end64_size];
    if (read_bytes(bytes, at64, e64, sizeof e64) == sizeof e64 &&
        le32(e64) == end64_signature) {
      disk = le32(e64 + 16);
      directory_disk = le32(e64 + 20);
      count = le64(e64 + 32);
      directory_size = le64(e64 + 40);
      directory_at = le64(e64 + 48);
      directory_end = at64;
    } else {
      add_damage(damage, "its ZIP64 end record is damaged");
    }
  }
  if (disk != 0 || directory_disk != 0 || first == spanned_signature) {
    add_damage(damage,
               "it is one part of a split or spanned archive: the members "
               "are listed, the other parts are not read");
  }
  // Bytes before the archive (a self-extractor's program) move every
  // offset by as much.
  std::uint64_t shift = 0;
  if (directory_size <= directory_end &&
      directory_at + directory_size < directory_end) {
    shift = directory_end - directory_size - directory_at;
  }
  std::uint64_t from = directory_at + shift;
  if (from > directory_end || directory_size > directory_end - from) {
    add_damage(damage, "its directory lies outside the archive");
    directory_size = from < directory_end ? directory_end - from : 0;
  }
  // Read a window at a time: a damaged end record may claim a directory
  // as large as the archive, and memory follows what is read, not that;
  // nor can it hold more records than fit in its size.
  found.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(count, directory_size / central_size)));
  std::vector<std::uint8_t> cd;
  std::uint64_t cd_at = 0;  // where cd starts, from the directory's start
  std::uint64_t done = 0;   // bytes of the directory read as records
  while (done + central_size <= directory_size) {
    std::uint64_t left = directory_size - done;
    if (done < cd_at || done + central_size > cd_at + cd.size() ||
        (done + max_record > cd_at + cd.size() &&
         cd_at + cd.size() < directory_size)) {
      cd.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(left, directory_window + max_record)));
      cd.resize(read_bytes(bytes, from + done, cd.data(), cd.size()));
      cd_at = done;
      if (cd.size() < central_size) {
        break;
      }
    }
    const std::uint8_t* c = &cd[done - cd_at];
    std::size_t in_window = cd.size() - (done - cd_at);
    if (le32(c) != central_signature) {
      break;
    }
    std::size_t name_length = le16(c + 28);
    std::size_t extra_length = le16(c + 30);
    std::size_t comment_length = le16(c + 32);
    std::size_t record =
        central_size + name_length + extra_length + comment_length;
    if (record > in_window) {
      break;
    }
    std::uint16_t flags = le16(c + 8);
    std::uint64_t packed = le32(c + 20);
    std::uint64_t size = le32(c + 24);
    std::uint64_t header = le32(c + 42);
    read_zip64_extra(c + central_size + name_length, extra_length, size, packed,
                     header);
    found_member& f = found.emplace_back();
    f.path.assign(reinterpret_cast<const char*>(c + central_size), name_length);
    f.utf8 = (flags & flag_utf8) != 0;
    // The made-by system in the high byte: 0 DOS, 11 NTFS, 14 VFAT keep
    // DOS attributes.
    std::uint8_t made_by = c[5];
    bool dos_attributes = made_by == 0 || made_by == 11 || made_by == 14;
    f.is_dir =
        (!f.path.empty() && (f.path.back() == '/' || f.path.back() == '\\')) ||
        (dos_attributes && (le32(c + 38) & dos_directory) != 0 && size == 0);
    f.time = le16(c + 12);
    f.date = le16(c + 14);
    f.member = member_of(
        flags, le16(c + 10), le32(c + 16), packed, size, header + shift,
        aes_version(c + central_size + name_length, extra_length));
    done += record;
  }
  if (found.size() < count) {
    add_damage(damage, "its directory is damaged: " +
                           std::to_string(found.size()) + " of its " +
                           std::to_string(count) + " members could be read");
  }
  return make_archive(bytes, "ZIP", found, damage, zip_packed_bytes);
}

}  // namespace dosfs
