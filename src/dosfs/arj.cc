// The ARJ reader: the main header, then each member's header, its CRC-32
// checked, as far as the archive goes. ARJ keeps each member's CRC-32, the
// checksum -ii uses; its own compression methods are not decoded (a stored
// member is read).
#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "dosfs/archive.h"
#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::uint8_t id0 = 0x60;
constexpr std::uint8_t id1 = 0xEA;
constexpr std::size_t max_basic = 2600;  // the longest header ARJ writes
constexpr std::size_t fixed_size = 30;   // of a basic header's fixed part

constexpr std::uint8_t flag_garbled = 0x01;   // encrypted
constexpr std::uint8_t flag_volume = 0x04;    // goes on in the next volume
constexpr std::uint8_t flag_ext_file = 0x08;  // began in the previous one

constexpr std::uint8_t type_main = 2;
constexpr std::uint8_t type_directory = 3;
constexpr std::uint8_t type_label = 4;

constexpr std::uint8_t host_unix = 2;  // its stamps are seconds since 1970

// A header at offset: its basic part, CRC-checked, and the offset past its
// extended headers. Returns 1 for a header, 0 for the end of the archive,
// -1 when there is no sound header there, -2 when the archive ends inside
// it.
int read_header(const byte_source& bytes, std::uint64_t at,
                std::vector<std::uint8_t>& basic, std::uint64_t& next) {
  std::uint8_t head[4];
  std::size_t got = read_bytes(bytes, at, head, sizeof head);
  if (got >= 2 && (head[0] != id0 || head[1] != id1)) {
    return -1;
  }
  if (got < sizeof head) {
    return -2;
  }
  std::size_t size = le16(head + 2);
  if (size == 0) {
    next = at + 4;
    return 0;
  }
  if (size < fixed_size || size > max_basic) {
    return -1;
  }
  basic.resize(size + 4);
  if (read_bytes(bytes, at + 4, basic.data(), basic.size()) < basic.size()) {
    return -2;
  }
  if (libdeflate_crc32(0, basic.data(), size) != le32(basic.data() + size)) {
    return -1;
  }
  basic.resize(size);
  next = at + 4 + size + 4;
  // Extended headers: a size, its bytes and their CRC, until a size of 0.
  for (int i = 0; i < 64; ++i) {
    std::uint8_t n[2];
    if (read_bytes(bytes, next, n, sizeof n) < sizeof n) {
      return -2;
    }
    next += 2;
    if (le16(n) == 0) {
      return 1;
    }
    next += le16(n) + 4;
  }
  return -1;
}

// The NUL-terminated text at offset in a header, cut at its end.
std::string text_at(const std::vector<std::uint8_t>& basic, std::size_t at) {
  if (at >= basic.size()) {
    return "";
  }
  const auto* p = reinterpret_cast<const char*>(basic.data() + at);
  return std::string(p, strnlen(p, basic.size() - at));
}

bool arj_packed_bytes(const volume& vol, const archive_member& m,
                      byte_source& packed, std::string& damage) {
  packed = part_of(vol.bytes, {extent{m.data_offset, m.packed_size}});
  if (packed.size < m.packed_size) {
    damage = "is cut short: the archive holds " + std::to_string(packed.size) +
             " of its " + std::to_string(m.packed_size) + " stored bytes";
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<volume> open_arj(const byte_source& bytes, std::string&) {
  std::vector<std::uint8_t> basic;
  std::uint64_t at = 0;
  if (read_header(bytes, 0, basic, at) != 1 || basic[6] != type_main) {
    return nullptr;
  }
  std::string damage;
  bool split = (basic[4] & flag_volume) != 0;
  std::vector<found_member> found;
  while (true) {
    std::uint64_t data = 0;
    int got = read_header(bytes, at, basic, data);
    if (got == 0) {
      break;
    }
    if (got < 0) {
      add_damage(damage, got == -2
                             ? "the archive is cut short: it ends inside a "
                               "member's header"
                             : "a member's header is damaged; the members "
                               "after it can't be found");
      break;
    }
    std::uint8_t flags = basic[4];
    std::uint8_t method = basic[5];
    std::uint8_t type = basic[6];
    std::uint64_t packed = le32(&basic[12]);
    split = split || (flags & (flag_volume | flag_ext_file)) != 0;
    at = data + packed;
    if (type == type_label || type == type_main) {
      continue;
    }
    found_member& f = found.emplace_back();
    f.path = text_at(basic, basic[0]);
    f.utf8 = false;
    f.is_dir = type == type_directory;
    std::uint32_t stamp = le32(&basic[8]);
    if (basic[3] == host_unix) {
      dos_stamp_of(static_cast<std::int64_t>(stamp), f.date, f.time);
    } else {
      f.time = static_cast<std::uint16_t>(stamp);
      f.date = static_cast<std::uint16_t>(stamp >> 16);
    }
    archive_member& m = f.member;
    m = archive_member{};
    m.data_offset = data;
    m.packed_size = packed;
    m.size = le32(&basic[16]);
    m.crc = le32(&basic[20]);
    m.has_crc = !f.is_dir;
    m.encrypted = (flags & flag_garbled) != 0;
    m.method = method == 0 ? method_stored : method_other;
    m.method_name = "ARJ method " + std::to_string(method);
    if (at > bytes.size) {
      add_damage(damage, "the archive is cut short inside a member's data");
      break;
    }
  }
  if (split) {
    add_damage(damage,
               "it is one part of a multiple-volume archive: the members "
               "are listed, the other parts are not read");
  }
  return make_archive(bytes, "ARJ", found, damage, arj_packed_bytes);
}

}  // namespace dosfs
