#include "jex/pattern.h"

#include <cstring>

#include "platform/code_page.h"

namespace jex {

namespace {

// Matches one name character against the pattern element at p ('?', a set
// or a plain character) and sets *next to the element after it. c is in
// upper case already (through the code page, as every byte here).
bool match_one(const char* p, char c, const char** next) {
  if (*p == '?') {
    *next = p + 1;
    return true;
  }
  if (*p != '[') {
    *next = p + 1;
    return platform::dos_upper(*p) == c;
  }
  ++p;
  bool negated = *p == '!';
  if (negated) {
    ++p;
  }
  // Ranges compare bytes as unsigned, so that one can hold the high bytes.
  auto byte = static_cast<unsigned char>(c);
  bool found = false;
  for (; *p != ']'; ++p) {
    auto low = static_cast<unsigned char>(platform::dos_upper(*p));
    auto high = low;
    if (p[1] == '-' && p[2] != ']') {
      high = static_cast<unsigned char>(platform::dos_upper(p[2]));
      p += 2;
    }
    if (byte >= low && byte <= high) {
      found = true;
    }
  }
  *next = p + 1;
  return found != negated;
}

// Matches the whole name: the usual greedy scan that, on a mismatch, lets
// the last '*' take one more character.
bool match_whole(const char* p, const char* s) {
  const char* star_p = nullptr;
  const char* star_s = nullptr;
  while (*s != '\0') {
    const char* next;
    if (*p == '*') {
      star_p = ++p;
      star_s = s;
    } else if (*p != '\0' && match_one(p, platform::dos_upper(*s), &next)) {
      p = next;
      ++s;
    } else if (star_p != nullptr) {
      p = star_p;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (*p == '*') {
    ++p;
  }
  return *p == '\0';
}

}  // namespace

const char* pattern_problem(const char* pattern) {
  const char* p = pattern;
  if (*p == '\0') {
    return "it is empty";
  }
  for (; *p != '\0'; ++p) {
    if (*p == ']') {
      return "a ']' closes no set";
    }
    if (*p != '[') {
      continue;
    }
    const char* close = std::strchr(p + 1, ']');
    if (close == nullptr) {
      return "a set has no closing ']'";
    }
    const char* first = p[1] == '!' ? p + 2 : p + 1;
    if (first == close || std::memchr(first, '[', close - first) != nullptr) {
      return "a set is empty or holds a '['";
    }
    p = close;
  }
  return nullptr;
}

bool match_pattern(const char* pattern, const char* dos_name) {
  if (match_whole(pattern, dos_name)) {
    return true;
  }
  if (std::strchr(dos_name, '.') != nullptr) {
    return false;
  }
  char dotted[16];  // a name without an extension is at most 8 bytes
  std::size_t n = std::strlen(dos_name);
  if (n + 2 > sizeof dotted) {
    return false;
  }
  std::memcpy(dotted, dos_name, n);
  dotted[n] = '.';
  dotted[n + 1] = '\0';
  return match_whole(pattern, dotted);
}

void add_pattern(pattern_set& set, const std::string& pattern, bool excludes) {
  std::string upper_case = platform::dos_upper(pattern);
  if (excludes) {
    set.exclude.push_back(upper_case);
  } else {
    if (upper_case.find_first_of("*?[") == std::string::npos) {
      set.plain.push_back(set.include.size());
    }
    set.include.push_back(upper_case);
  }
}

bool matches(const pattern_set& set, const char* dos_name) {
  for (const std::string& p : set.exclude) {
    if (match_pattern(p.c_str(), dos_name)) {
      return false;
    }
  }
  if (set.include.empty()) {
    return true;
  }
  for (const std::string& p : set.include) {
    if (match_pattern(p.c_str(), dos_name)) {
      return true;
    }
  }
  return false;
}

}  // namespace jex
