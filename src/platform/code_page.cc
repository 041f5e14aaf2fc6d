#include "platform/code_page.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

code_page host_code_page;

namespace {

bool code_page_read = false;  // host_code_page holds the environment's page

// Every character of 437 and 850 lies below this; so does its upper case.
constexpr char32_t plane_size = 0x10000;

// The name iconv knows a page by.
const char* iconv_name(int number) {
  return number == 850 ? "IBM850" : "IBM437";
}

// iconv_open and newlocale load files and take memory, and under a tight
// address-space limit fail with whatever errno the last of their tries
// left (EINVAL, ENOENT). A failure while the heap can't give even 1 MiB
// more is taken for want of memory: the run could not go on anyway.
bool short_of_memory(int error) {
  if (error == ENOMEM) {
    return true;
  }
  void* probe = std::malloc(1 << 20);
  std::free(probe);
  return probe == nullptr;
}

// Reads the character of each byte from iconv; ASCII is ASCII.
bool read_characters(code_page& page) {
  iconv_t cd = iconv_open("UTF-32LE", iconv_name(page.number));
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    int error = errno;
    page.out_of_memory = short_of_memory(error);
    page.problem = std::string("the C library can't convert code page ") +
                   iconv_name(page.number) + ": " + std::strerror(error);
    return false;
  }
  for (int b = 0; b < 256; ++b) {
    page.unicode[b] = static_cast<char32_t>(b < 0x80 ? b : 0);
    if (b < 0x80) {
      continue;
    }
    char in[1] = {static_cast<char>(b)};
    unsigned char out[4];
    char* in_p = in;
    char* out_p = reinterpret_cast<char*>(out);
    std::size_t in_left = sizeof in, out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) !=
            static_cast<std::size_t>(-1) &&
        out_left == 0) {
      char32_t c = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 |
                                         out[3] << 24);
      page.unicode[b] = c < plane_size ? c : 0;
    }
  }
  iconv_close(cd);
  return true;
}

// Fills in upper and byte_of from the characters, with the Unicode upper
// case of the C.UTF-8 locale. A character takes its upper case when the
// page has that, else stays as it is.
bool read_upper_case(code_page& page) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) {
    page.out_of_memory = short_of_memory(errno);
    page.problem =
        "the locale C.UTF-8, which gives the upper case of characters, "
        "can't be loaded";
    return false;
  }
  std::vector<unsigned char> byte(plane_size, 0);  // before upper-casing
  for (int b = 255; b > 0; --b) {
    if (page.unicode[b] != 0) {
      byte[page.unicode[b]] = static_cast<unsigned char>(b);
    }
  }
  auto upper_byte = [&](char32_t c) {
    wint_t u = towupper_l(static_cast<wint_t>(c), utf8);
    return u < plane_size && byte[u] != 0 ? byte[u] : byte[c];
  };
  for (int b = 0; b < 256; ++b) {
    page.upper[b] = page.unicode[b] != 0 ? upper_byte(page.unicode[b])
                                         : static_cast<unsigned char>(b);
  }
  page.byte_of.assign(plane_size, 0);
  for (char32_t c = 1; c < plane_size; ++c) {
    if (c < 0xD800 || c > 0xDFFF) {  // surrogates are no characters
      page.byte_of[c] = upper_byte(c);
    }
  }
  while (!page.byte_of.empty() && page.byte_of.back() == 0) {
    page.byte_of.pop_back();
  }
  freelocale(utf8);
  return true;
}

}  // namespace

int utf8_char(const unsigned char* p, char32_t& c) {
  unsigned char b = p[0];
  int length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    c = b & 0x0F;
    low = b == 0xE0 ? 0xA0 : 0x80;
    high = b == 0xED ? 0x9F : 0xBF;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    c = b & 0x07;
    low = b == 0xF0 ? 0x90 : 0x80;
    high = b == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (p[i] < low || p[i] > high) {
      return 0;  // a terminator ends the name here too
    }
    c = c << 6 | (p[i] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

namespace {

// Rule (2): every byte of the name upper-cased through the page.
int raw_dos_bytes(const code_page& page, const unsigned char* p, char* out,
                  std::size_t out_size) {
  std::size_t n = 0;
  for (; *p != 0; ++p) {
    if (n + 1 >= out_size) {
      return -1;
    }
    out[n++] = static_cast<char>(page.upper[*p]);
  }
  out[n] = '\0';
  return static_cast<int>(n);
}

// The UTF-8 bytes of one DOS byte; returns their number (1 to 3).
int host_bytes_of(const code_page& page, unsigned char b, char out[3]) {
  char32_t c = page.unicode[b];
  if (b < 0x80 || c == 0) {
    out[0] = static_cast<char>(b);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | c >> 12);
  out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  out[2] = static_cast<char>(0x80 | (c & 0x3F));
  return 3;
}

}  // namespace

code_page make_code_page(const char* text) {
  code_page page{};
  for (int b = 0; b < 256; ++b) {
    page.upper[b] = static_cast<unsigned char>(b);  // until the page is read
  }
  if (text == nullptr || *text == '\0') {
    page.number = default_code_page;
  } else if (std::strcmp(text, "437") == 0 || std::strcmp(text, "850") == 0) {
    page.number = std::atoi(text);
  } else {
    page.problem = std::string("`") + text + "' is not 437 or 850";
    return page;
  }
  if (!read_characters(page) || !read_upper_case(page)) {
    page.number = 0;
  }
  return page;
}

void read_code_page() {
  host_code_page = make_code_page(std::getenv(code_page_variable));
  code_page_read = true;
}

const code_page& current_code_page() {
  // Conversions may run on several threads (open_dos_file): the first use
  // reads the page once, unless read_code_page did before.
  static std::once_flag first_use;
  std::call_once(first_use, [] {
    if (!code_page_read) {
      read_code_page();
    }
  });
  return host_code_page;
}

int to_dos_bytes(const char* host_name, char* out, std::size_t out_size) {
  const code_page& page = current_code_page();
  if (page.number == 0) {
    return -1;  // no name is read in a page that can't be used
  }
  const auto* p = reinterpret_cast<const unsigned char*>(host_name);
  std::size_t n = 0;
  bool lacking = false;  // a character has no byte; the name may still
                         //   turn out not to be UTF-8
  while (*p != 0) {
    // More DOS bytes than fit: as many host bytes at least, so the name
    // does not fit as code-page bytes either.
    if (n + 1 >= out_size) {
      return -1;
    }
    if (*p < 0x80) {
      out[n++] = static_cast<char>(page.upper[*p++]);
      continue;
    }
    char32_t c;
    int length = utf8_char(p, c);
    if (length == 0) {
      return raw_dos_bytes(page,
                           reinterpret_cast<const unsigned char*>(host_name),
                           out, out_size);
    }
    p += length;
    unsigned char b = c < page.byte_of.size() ? page.byte_of[c] : 0;
    lacking = lacking || b == 0;
    out[n++] = static_cast<char>(b);
  }
  if (lacking) {
    return -1;
  }
  out[n] = '\0';
  return static_cast<int>(n);
}

std::string to_dos_bytes_or_zero(const char* host_name) {
  const code_page& page = current_code_page();
  std::string out;
  if (page.number == 0) {
    return out;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(host_name);
  while (*p != 0) {
    if (*p < 0x80) {
      out += static_cast<char>(page.upper[*p++]);
      continue;
    }
    char32_t c;
    int length = utf8_char(p, c);
    if (length == 0) {
      // Not UTF-8: code-page bytes, as they are.
      out.clear();
      for (p = reinterpret_cast<const unsigned char*>(host_name); *p != 0;
           ++p) {
        out += static_cast<char>(page.upper[*p]);
      }
      return out;
    }
    p += length;
    out += static_cast<char>(c < page.byte_of.size() ? page.byte_of[c] : 0);
  }
  return out;
}

bool to_dos_text(std::string_view host_text, std::string& dos_text) {
  std::string host(host_text);
  dos_text.assign(host.size() + 1, '\0');
  int n = to_dos_bytes(host.c_str(), dos_text.data(), dos_text.size());
  if (n < 0) {
    return false;
  }
  dos_text.resize(static_cast<std::size_t>(n));
  return true;
}

std::string to_host_text(std::string_view dos_text) {
  const code_page& page = current_code_page();
  std::string host;
  for (char d : dos_text) {
    char bytes[3];
    host.append(bytes,
                host_bytes_of(page, static_cast<unsigned char>(d), bytes));
  }
  return host;
}

void dos_upper_in_place(char* bytes, std::size_t n) {
  const code_page& page = current_code_page();
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] =
        static_cast<char>(page.upper[static_cast<unsigned char>(bytes[i])]);
  }
}

std::string dos_upper(std::string_view dos_text) {
  std::string upper(dos_text);
  dos_upper_in_place(upper.data(), upper.size());
  return upper;
}

bool is_host_spelling(const char* host_name, const char* dos_name) {
  const code_page& page = current_code_page();
  for (; *dos_name != '\0'; ++dos_name) {
    if (static_cast<unsigned char>(*dos_name) < 0x80) {
      if (*host_name++ != *dos_name) {
        return false;  // a terminator of host_name ends here too
      }
      continue;
    }
    char bytes[3];
    int n = host_bytes_of(page, static_cast<unsigned char>(*dos_name), bytes);
    if (std::strncmp(host_name, bytes, n) != 0) {
      return false;
    }
    host_name += n;
  }
  return *host_name == '\0';
}

bool has_dos_name(const char* host_name, const char* dos_name) {
  const code_page& page = current_code_page();
  char dos[256];  // a host name has at most 255 bytes
  if (to_dos_bytes(host_name, dos, sizeof dos) < 0) {
    return false;
  }
  const char* d = dos;
  for (; *d != '\0' &&
         *d == static_cast<char>(
                   page.upper[static_cast<unsigned char>(*dos_name)]);
       ++d, ++dos_name) {
  }
  return *d == '\0' && *dos_name == '\0';
}

}  // namespace platform
