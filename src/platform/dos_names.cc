#include "platform/dos_names.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/code_page.h"

namespace platform {

namespace {

// The names of DOS devices; a file of such a name could not exist on DOS.
// Compared with the base name, the part before any dot.
constexpr const char* device_names[] = {
    "AUX", "CLOCK$", "COM1", "COM2", "COM3", "COM4",
    "CON", "LPT1",   "LPT2", "LPT3", "NUL",  "PRN",
};

// Which bytes DOS allows in a name: letters, digits, bytes of 0x80 and
// above and some punctuation. The dot is not among them; it is taken apart.
constexpr std::array<bool, 256> name_bytes = [] {
  std::array<bool, 256> allowed{};
  for (int c = 0; c < 256; ++c) {
    allowed[c] = c >= 0x80 || (c >= 'A' && c <= 'Z') ||
                 (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  }
  for (const char* p = "!#$%&'()-@^_`{}~"; *p != '\0'; ++p) {
    allowed[static_cast<unsigned char>(*p)] = true;
  }
  return allowed;
}();

bool is_device_name(const char* dos_name, int base_length) {
  for (const char* device : device_names) {
    if (std::strncmp(dos_name, device, base_length) == 0 &&
        device[base_length] == '\0') {
      return true;
    }
  }
  return false;
}

// The largest tail: "~999999" and one byte of basis fill the 8.
constexpr unsigned max_tail = 999999;

struct alias_basis {
  std::string base;  // at most 8 bytes
  std::string ext;   // at most 3 bytes
};

// The basis of an alias for a host name, by (2).
alias_basis basis_of(const char* host_name) {
  std::string bytes;
  for (char c : to_dos_bytes_or_zero(host_name)) {
    if (c != ' ') {
      bytes += c;
    }
  }
  std::size_t first = bytes.find_first_not_of('.');
  bytes.erase(0, first == std::string::npos ? bytes.size() : first);
  std::size_t dot = bytes.rfind('.');
  alias_basis basis;
  auto add = [](std::string& to, char c, std::size_t limit) {
    if (to.size() < limit) {
      to += name_bytes[static_cast<unsigned char>(c)] ? c : '_';
    }
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (dot != std::string::npos && i > dot) {
      add(basis.ext, bytes[i], 3);
    } else if (bytes[i] != '.') {
      add(basis.base, bytes[i], 8);
    }
  }
  return basis;
}

// The basis of a plain DOS name that another entry keeps.
alias_basis basis_of_plain(const char* dos_name) {
  const char* dot = std::strchr(dos_name, '.');
  if (dot == nullptr) {
    return {dos_name, ""};
  }
  return {std::string(dos_name, dot), std::string(dot + 1)};
}

std::string with_tail(const alias_basis& basis, unsigned number) {
  char tail[16];
  int tail_length = std::snprintf(tail, sizeof tail, "~%u", number);
  std::size_t keep =
      std::min(basis.base.size(), 8 - static_cast<std::size_t>(tail_length));
  std::string name;
  name.reserve(dos_name_bytes);
  name.append(basis.base, 0, keep);
  name.append(tail, static_cast<std::size_t>(tail_length));
  if (!basis.ext.empty()) {
    name.push_back('.');
    name.append(basis.ext);
  }
  return name;
}

}  // namespace

bool plain_dos_name(const char* host_name, char dos_name[dos_name_bytes]) {
  // At most 12 DOS bytes, each from at most 3 host bytes (code_page.h).
  int length = to_dos_bytes(host_name, dos_name, dos_name_bytes);
  if (length < 0) {
    return false;  // longer than 8.3 in any case, or a character the code
                   //   page lacks
  }
  int dot = -1;  // where the dot is; -1 while there is none
  int i = 0;
  for (; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(dos_name[i]);
    if (c == '.') {
      if (dot >= 0 || i == 0) {
        return false;  // a second dot, or a leading one
      }
      dot = i;
    } else if (!name_bytes[c]) {
      return false;
    }
  }
  int base_length = dot < 0 ? i : dot;
  int ext_length = dot < 0 ? -1 : i - dot - 1;
  if (base_length == 0 || base_length > 8 || ext_length == 0 ||
      ext_length > 3) {
    return false;  // empty, too long, or a dot with nothing after it
  }
  return (base_length != 3 && base_length != 4 && base_length != 6) ||
         !is_device_name(dos_name, base_length);
}

void give_dos_names(std::span<named_entry> entries) {
  // The common case of a small directory, cheaply: every name plain, and
  // no two alike, so that each keeps its own and no alias is made.
  constexpr std::size_t few = 16;
  if (entries.size() <= few &&
      std::all_of(entries.begin(), entries.end(), [](named_entry& e) {
        return plain_dos_name(e.host_name, e.dos_name);
      })) {
    bool alike = false;
    for (std::size_t i = 0; i < entries.size() && !alike; ++i) {
      for (std::size_t j = i + 1; j < entries.size() && !alike; ++j) {
        alike = std::strcmp(entries[i].dos_name, entries[j].dos_name) == 0;
      }
    }
    if (!alike) {
      return;
    }
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::strcmp(entries[a].host_name, entries[b].host_name) < 0;
  });
  // Which entry keeps each plain name (3).
  std::vector<bool> plain(entries.size());
  std::unordered_map<std::string, std::size_t> keeper;
  for (std::size_t i : order) {
    named_entry& e = entries[i];
    plain[i] = plain_dos_name(e.host_name, e.dos_name);
    if (!plain[i]) {
      e.dos_name[0] = '\0';
      continue;
    }
    auto [kept, first] = keeper.emplace(e.dos_name, i);
    if (!first && is_host_spelling(e.host_name, e.dos_name) &&
        !is_host_spelling(entries[kept->second].host_name, e.dos_name)) {
      kept->second = i;
    }
  }
  std::unordered_set<std::string> taken;
  for (const auto& [name, i] : keeper) {
    taken.insert(name);
  }
  // The next tail to try for each basis, so that many names of one basis
  // cost one try each.
  std::unordered_map<std::string, unsigned> next_tail;
  for (std::size_t i : order) {
    named_entry& e = entries[i];
    if (plain[i] && keeper[e.dos_name] == i) {
      continue;
    }
    alias_basis basis =
        plain[i] ? basis_of_plain(e.dos_name) : basis_of(e.host_name);
    e.dos_name[0] = '\0';
    if (basis.base.empty()) {
      continue;
    }
    unsigned& number = next_tail[basis.base + '.' + basis.ext];
    for (number = std::max(number, 1u); number <= max_tail; ++number) {
      std::string alias = with_tail(basis, number);
      if (taken.insert(alias).second) {
        std::memcpy(e.dos_name, alias.c_str(), alias.size() + 1);
        ++number;
        break;
      }
    }
  }
}

}  // namespace platform
