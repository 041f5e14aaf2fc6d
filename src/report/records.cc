#include "report/records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "drive/dos_path.h"
#include "index/name_list.h"
#include "platform/code_page.h"
#include "report/file_crc.h"
#include "run_state/fatal.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/file_records.h"

namespace qorl::report {

report_format format = report_format::dos;

namespace {

std::FILE* records_out = nullptr;  // the standard output the run started with

// One record, built here and written with one call; kept from record to
// record so that its memory is taken once.
std::string line;

constexpr char hex_digits[] = "0123456789abcdef";

// Where each directory of the listing lies, by dir_ref, found when a file
// of it is first written: the files of a directory are found in it
// without finding it again.
std::vector<drive::dos_dir_place> places;
std::vector<bool> placed;

drive::dos_location locate_file(const index::name_node* node,
                                store::vaddr node_vaddr, store::dir_ref dir,
                                std::string_view dos_name) {
  // A name that holds a separator (a damaged listing) is split as the
  // whole path splits.
  if (dos_name.find_first_of("\\/") != std::string_view::npos) {
    char path[dos_path_size];
    dos_path_of(node, node_vaddr, path);
    return drive::locate_dos_path(path, drive::dos_target::file);
  }
  if (dir >= places.size()) {
    places.resize(dir + 1);
    placed.resize(dir + 1);
  }
  if (!placed[dir]) {
    places[dir] = drive::locate_dos_dir_place(store::dir_path(dir));
    placed[dir] = true;
  }
  return drive::locate_dos_file_in(places[dir], std::string(dos_name).c_str());
}

void put_number(std::uint64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, end);
}

// The escapes of TSV (3), which JSON writes the same way; null for any
// other byte.
const char* shared_escape(char c) {
  switch (c) {
  case '\t':
    return "\\t";
  case '\n':
    return "\\n";
  case '\r':
    return "\\r";
  case '\\':
    return "\\\\";
  default:
    return nullptr;
  }
}

// (3): a TSV field.
void put_tsv(std::string_view bytes) {
  for (char c : bytes) {
    if (const char* escape = shared_escape(c)) {
      line += escape;
    } else {
      line += c;
    }
  }
}

void put_json_escape(unsigned code) {
  line += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    line += hex_digits[code >> shift & 15];
  }
}

// The JSON form of one byte below 0x80 inside a string.
void put_json_ascii(unsigned char c) {
  if (c == '"') {
    line += "\\\"";
  } else if (const char* escape = shared_escape(static_cast<char>(c))) {
    line += escape;
  } else if (c < 0x20 || c == 0x7F) {
    put_json_escape(c);
  } else {
    line += static_cast<char>(c);
  }
}

// (4): a string of DOS bytes, each byte above 0x7E its own number.
void put_json_dos(std::string_view bytes) {
  line += '"';
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      put_json_escape(b);
    } else {
      put_json_ascii(b);
    }
  }
  line += '"';
}

// (4): a string of text, UTF-8 where it is valid, \udcXX for every other
// byte. text must be NUL-terminated past its end, as a std::string is.
void put_json_text(const std::string& text) {
  line += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      put_json_ascii(*p++);
      continue;
    }
    char32_t c;
    int length = platform::utf8_char(p, c);
    if (length == 0 || p + length > end) {
      put_json_escape(0xDC00 | *p++);
      continue;
    }
    line.append(reinterpret_cast<const char*>(p), length);
    p += length;
  }
  line += '"';
}

void put_json_key(const char* key) {
  line += ",\"";
  line += key;
  line += "\":";
}

void write_line() {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), records_out);
}

// The entry's date and time as ISO 8601, field by field as it holds them,
// so that a damaged entry shows what it holds (a month 0, a minute 63).
// Written digit by digit: a report writes one for each of its files.
std::string_view iso_date(std::uint16_t date, std::uint16_t time) {
  static char text[] = "0000-00-00T00:00:00";
  auto put = [](char* at, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) {
      at[i] = static_cast<char>('0' + value % 10);
    }
  };
  put(text, 1980u + (date >> 9), 4);
  put(text + 5, date >> 5 & 15u, 2);
  put(text + 8, date & 31u, 2);
  put(text + 11, time >> 11, 2);
  put(text + 14, time >> 5 & 63u, 2);
  put(text + 17, (time & 31u) * 2, 2);
  return {text, sizeof text - 1};
}

std::string_view crc_hex(std::uint32_t crc) {
  static char text[9];
  for (int i = 7; i >= 0; --i, crc >>= 4) {
    text[i] = hex_digits[crc & 15];
  }
  return {text, 8};
}

}  // namespace

void take_standard_output() {
  if (records_out != nullptr) {
    return;  // taken already: the records stay where they went
  }
  int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  records_out = copy >= 0 ? fdopen(copy, "w") : nullptr;
  if (records_out == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    fatal(exit_write_failed, "Can't write report: %s\n", std::strerror(errno));
  }
}

void begin_records() {
  places.clear();
  placed.clear();
  if (format == report_format::tsv) {
    line =
        "record\tgroup\tclass\tdos_name\tname\tsize\tdate\tdirectory"
        "\thost_path\tinner_path\tcrc32";
    write_line();
  }
}

void write_file_record(const index::name_node* node, store::vaddr node_vaddr,
                       const group_place& place) {
  const store::file_record* record = index::record_of_node(node, node_vaddr);
  std::string_view dos_name(
      reinterpret_cast<const char*>(node->name),
      strnlen(reinterpret_cast<const char*>(node->name), sizeof node->name));
  std::string name = platform::to_host_text(dos_name);
  const char* directory = store::dir_path(record->directory);
  drive::dos_location where =
      locate_file(node, node_vaddr, record->directory, dos_name);
  bool in_image = where.found && !where.inner_path.empty();

  line.clear();
  if (format == report_format::tsv) {
    line += "file\t";
    put_number(place.group);
    line += '\t';
    if (place.class_number != 0) {
      put_number(place.class_number);
    }
    line += '\t';
    put_tsv(dos_name);
    line += '\t';
    put_tsv(name);
    line += '\t';
    put_number(record->size);
    line += '\t';
    line += iso_date(record->date, record->time);
    line += '\t';
    put_tsv(directory);
    line += '\t';
    if (where.found) {
      put_tsv(where.host_path);
    }
    line += '\t';
    if (in_image) {
      put_tsv(where.inner_path);
    }
    line += '\t';
    if (place.class_number != 0) {
      line += crc_hex(place.crc);
    }
  } else {
    line += "{\"record\":\"file\"";
    put_json_key("group");
    put_number(place.group);
    put_json_key("class");
    if (place.class_number != 0) {
      put_number(place.class_number);
    } else {
      line += "null";
    }
    put_json_key("dos_name");
    put_json_dos(dos_name);
    put_json_key("name");
    put_json_text(name);
    put_json_key("size");
    put_number(record->size);
    put_json_key("date");
    line += '"';
    line += iso_date(record->date, record->time);
    line += '"';
    put_json_key("directory");
    put_json_dos(directory);
    put_json_key("host_path");
    if (where.found) {
      put_json_text(where.host_path);
    } else {
      line += "null";
    }
    put_json_key("inner_path");
    if (in_image) {
      put_json_dos(where.inner_path);
    } else {
      line += "null";
    }
    put_json_key("crc32");
    if (place.class_number != 0) {
      line += '"';
      line += crc_hex(place.crc);
      line += '"';
    } else {
      line += "null";
    }
    line += '}';
  }
  write_line();
}

void write_disk_record(const disk_record& record) {
  line.clear();
  if (format == report_format::tsv) {
    line += "disk\t";
    put_tsv(record.disk);
    line += '\t';
    put_tsv(record.host_path);
    line += '\t';
    put_tsv(record.inner_path);
    line += '\t';
    put_number(record.files);
    line += '\t';
    put_number(record.copied);
    for (const std::string& other : record.all_also_on) {
      line += '\t';
      put_tsv(other);
    }
  } else {
    line += "{\"record\":\"disk\"";
    put_json_key("disk");
    put_json_dos(record.disk);
    put_json_key("host_path");
    if (record.host_path.empty()) {
      line += "null";
    } else {
      put_json_text(record.host_path);
    }
    put_json_key("inner_path");
    if (record.inner_path.empty()) {
      line += "null";
    } else {
      put_json_dos(record.inner_path);
    }
    put_json_key("files");
    put_number(record.files);
    put_json_key("copied");
    put_number(record.copied);
    put_json_key("all_also_on");
    line += '[';
    for (std::size_t i = 0; i < record.all_also_on.size(); ++i) {
      if (i != 0) {
        line += ',';
      }
      put_json_dos(record.all_also_on[i]);
    }
    line += "]}";
  }
  write_line();
}

void write_summary_record() {
  const run_state::run_statistics& s = run_state::stats;
  line.clear();
  if (format == report_format::tsv) {
    line += "summary";
    for (std::uint32_t count : {s.dup_names, s.surplus_copies, s.unique_names,
                                s.file_count, s.dir_count, s.ignored_count}) {
      line += '\t';
      put_number(count);
    }
  } else {
    line += "{\"record\":\"summary\"";
    put_json_key("duplicated_names");
    put_number(s.dup_names);
    put_json_key("extra_files");
    put_number(s.surplus_copies);
    put_json_key("unique_names");
    put_number(s.unique_names);
    put_json_key("files");
    put_number(s.file_count);
    put_json_key("directories");
    put_number(s.dir_count);
    put_json_key("ignored_files");
    put_number(s.ignored_count);
    line += '}';
  }
  write_line();
}

void end_records() {
  if (std::fflush(records_out) != 0 || std::ferror(records_out)) {
    fatal(exit_write_failed, "Can't write report: %s\n", std::strerror(errno));
  }
}

}  // namespace qorl::report
