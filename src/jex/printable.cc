/*
 * Walks the text once, copying ordinary bytes and spelling control bytes as named or hex escapes.
 */
#include "jex/printable.h"

namespace jex {

std::string printable(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  static constexpr char letters[] = "abtnvfr";  // for 0x07 to 0x0D
  std::string shown;
  shown.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, 0xE4 would otherwise compare below 0x20 and be escaped.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      shown += ch;
    } else if (c >= 0x07 && c <= 0x0D) {
      shown += '\\';
      shown += letters[c - 0x07];
    } else {
      shown += "\\x";
      shown += hex[c >> 4];
      shown += hex[c & 0xF];
    }
  }
  return shown;
}

}  // namespace jex
