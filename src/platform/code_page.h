// The DOS code page of host names: how a host file's name, UTF-8 on Linux,
// becomes the bytes of a DOS name, and back.
//
// A DOS name is bytes of an OEM code page: 437 (the US) by default, 850
// (much of Europe) when the environment variable JEXCODEPAGE says 850. One
// page serves every drive, as on DOS, so that one name has the same bytes
// wherever it is found. The tables come from the C library's iconv (IBM437,
// IBM850) and its Unicode upper case (towupper in the C.UTF-8 locale, which
// glibc ships); they are built once, by read_code_page, before any thread
// starts, and only read after that, so every conversion below is a pure
// function of its input and the tables.
//
// What the rest of the programs rely on:
//  (1) a host name that is valid UTF-8 is converted character by
//      character: each takes its Unicode upper case when the page has it,
//      else stays as it is, and becomes that character's byte; a character
//      that the page lacks makes the name one DOS can't show; only
//      characters below U+10000 have bytes, so a DOS byte stands for at
//      most 3 bytes of UTF-8;
//  (2) a host name that is not valid UTF-8 is taken as code-page bytes, each
//      upper-cased through the same mapping (byte, character, upper case,
//      byte);
//  (3) ASCII is ASCII in every page: a pure-ASCII name is its own bytes
//      with a-z upper-cased;
//  (4) upper-casing twice changes nothing: dos_upper(dos_upper(b)) ==
//      dos_upper(b), and the DOS bytes of a name are already upper case;
//  (5) every byte of 437 and 850 has a character, so every DOS name has a
//      UTF-8 spelling (to_host_text), the one a host tree extracted from a
//      DOS disk gives it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr char code_page_variable[] = "JEXCODEPAGE";
inline constexpr int default_code_page = 437;

struct code_page {
  int number;                // 437 or 850; 0 when the page can't be used
  std::string problem;       // why not, when number is 0
  bool out_of_memory;        // why not: the C library had too little
                             //   memory to load the page
  char32_t unicode[256];     // the character of each byte; 0 for none
  unsigned char upper[256];  // the upper case of each byte, in the page
  std::vector<unsigned char> byte_of;  // by code point: the byte a character
                                       //   is written as, upper-cased; 0
                                       //   for none (and past the end)
};

extern code_page host_code_page;  // the page in use; see read_code_page

// Builds the page that a value of JEXCODEPAGE names; null or "" is 437.
// A value that names no page this program knows, or a page the C library
// can't convert, gives number 0 and the problem; such a page converts no
// host name (to_dos_bytes fails), so no name is read the wrong way.
code_page make_code_page(const char* text);

// (Re)reads JEXCODEPAGE into host_code_page. jex calls it at its start;
// otherwise the first conversion does. Not to be called while another
// thread converts.
void read_code_page();

// The page in use, read on first use; safe to call from several threads at
// once.
const code_page& current_code_page();

// The upper case of one DOS byte in the page in use: the one fold of DOS
// names.
inline char dos_upper(char c) {
  return static_cast<char>(
      current_code_page().upper[static_cast<unsigned char>(c)]);
}

// DOS bytes upper-cased, byte by byte.
std::string dos_upper(std::string_view dos_text);

// Upper-cases n DOS bytes where they stand, the page looked up once.
void dos_upper_in_place(char* bytes, std::size_t n);

// Writes the DOS bytes of a host name, rules (1) to (3), and a terminator
// to out. Returns their number, or -1 when a character has no byte in the
// page or they and the terminator don't fit out_size. A name never has more
// DOS bytes than host bytes.
int to_dos_bytes(const char* host_name, char* out, std::size_t out_size);

// The DOS bytes of a host name of any length by rules (1) to (3), where a
// character the page lacks becomes 0 rather than failing the name: what
// an alias is built from. Empty when the page can't be used.
std::string to_dos_bytes_or_zero(const char* host_name);

// The same for text of any length (a pattern typed in a terminal, say);
// false when a character has no byte in the page.
bool to_dos_text(std::string_view host_text, std::string& dos_text);

// The length of the UTF-8 sequence at p and its character, or 0 when p
// starts no valid sequence (a stray continuation byte, an overlong form, a
// surrogate, past U+10FFFF, or cut short, as by the terminator that must
// follow the text).
int utf8_char(const unsigned char* p, char32_t& c);

// The UTF-8 spelling of DOS bytes. A byte without a character (none in 437
// or 850) is kept as it is.
std::string to_host_text(std::string_view dos_text);

// True when host_name is the UTF-8 spelling of dos_name: the one name that
// an exact-spelling lookup of the DOS name opens.
bool is_host_spelling(const char* host_name, const char* dos_name);

// True when a host name's DOS bytes are those of dos_name upper-cased: the
// names DOS could not tell from it.
bool has_dos_name(const char* host_name, const char* dos_name);

}  // namespace platform
