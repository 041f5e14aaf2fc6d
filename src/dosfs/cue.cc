// A CD's cue sheet (.CUE): a text that names the files holding the CD's
// tracks ("FILE "GAME.BIN" BINARY"), each track's number and mode ("TRACK
// 01 MODE1/2352") and where in its file it begins ("INDEX 01 00:00:00",
// minutes, seconds and frames of 75 a second). The disk is the first data
// track: its user data from its INDEX 01 to the next track's first index
// in the same file, or to the file's end. Audio tracks are passed over.
//
// A sheet's file names are the sheet's input, never trusted: a sheet names
// only files of its own directory, opened there without following a link
// (formats.h's sibling_scope gives the directory and the open), so a
// sheet that names a path, or lies inside an image or an archive, is not
// read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::size_t max_sheet = 1 << 16;
constexpr std::uint64_t frames_per_second = 75;
constexpr std::uint64_t seconds_per_minute = 60;

struct track {
  int file;                 // index in the sheet's files
  std::string mode;         // "MODE1/2352", "AUDIO", ...
  std::int64_t first = -1;  // its first index (00 or 01), in sectors
  std::int64_t start = -1;  // its INDEX 01, in sectors
};

struct sheet {
  std::vector<std::string> files;
  std::vector<track> tracks;
};

// The words of a line: runs of non-space, or a quoted string.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      std::size_t end = line.find('"', i + 1);
      end = end == std::string_view::npos ? line.size() : end;
      word = line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      std::size_t end = line.find_first_of(" \t", i);
      end = end == std::string_view::npos ? line.size() : end;
      word = line.substr(i, end - i);
      i = end;
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool same_word(const std::string& a, const char* b) {
  return same_dos_name(a.c_str(), b);
}

// "mm:ss:ff" as sectors; -1 when it is not one.
std::int64_t sectors_of(const std::string& msf) {
  unsigned m = 0, s = 0, f = 0;
  char rest = 0;
  if (std::sscanf(msf.c_str(), "%3u:%2u:%2u%c", &m, &s, &f, &rest) != 3 ||
      s >= seconds_per_minute || f >= frames_per_second) {
    return -1;
  }
  return (std::int64_t{m} * seconds_per_minute + s) * frames_per_second + f;
}

// The sheet in text; false when it is not one: text of no control bytes
// but line ends and tabs, whose commands include FILE and TRACK, the first
// of them one a sheet begins with.
bool is_text(const std::uint8_t* bytes, std::size_t count) {
  return std::none_of(bytes, bytes + count, [](std::uint8_t c) {
    return (c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F;
  });
}

bool parse_sheet(const std::vector<std::uint8_t>& text, sheet& out) {
  if (!is_text(text.data(), text.size())) {
    return false;
  }
  std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
  if (all.substr(0, 3) == "\xEF\xBB\xBF") {
    all.remove_prefix(3);  // a byte-order mark
  }
  bool first = true;
  while (!all.empty()) {
    std::size_t end = all.find_first_of("\r\n");
    std::string_view line = all.substr(0, end);
    all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
    std::vector<std::string> w = words_of(line);
    if (w.empty()) {
      continue;
    }
    if (first) {
      static const char* const openers[] = {"REM",        "FILE",  "CATALOG",
                                            "CDTEXTFILE", "TITLE", "PERFORMER",
                                            "SONGWRITER"};
      if (std::none_of(std::begin(openers), std::end(openers),
                       [&](const char* o) { return same_word(w[0], o); })) {
        return false;
      }
      first = false;
    }
    if (same_word(w[0], "FILE") && w.size() >= 2) {
      out.files.push_back(w[1]);
    } else if (same_word(w[0], "TRACK") && w.size() >= 3) {
      if (out.files.empty()) {
        return false;  // a track of no file
      }
      out.tracks.push_back(
          {static_cast<int>(out.files.size()) - 1, w[2], -1, -1});
    } else if (same_word(w[0], "INDEX") && w.size() >= 3 &&
               !out.tracks.empty()) {
      std::int64_t at = sectors_of(w[2]);
      track& t = out.tracks.back();
      if (at >= 0 && t.first < 0) {
        t.first = at;
      }
      if (at >= 0 && (w[1] == "01" || w[1] == "1")) {
        t.start = at;
      }
    }
  }
  return !out.files.empty() && !out.tracks.empty();
}

bool read_sheet(const byte_source& image, sheet& out) {
  if (image.size == 0 || image.size > max_sheet) {
    return false;
  }
  // Most images are no text, and their first bytes say so: the rest is
  // not read.
  std::uint8_t first[64];
  std::size_t got = read_bytes(image, 0, first,
                               static_cast<std::size_t>(std::min<std::uint64_t>(
                                   sizeof first, image.size)));
  if (!is_text(first, got)) {
    return false;
  }
  std::vector<std::uint8_t> text(static_cast<std::size_t>(image.size));
  text.resize(read_bytes(image, 0, text.data(), text.size()));
  return parse_sheet(text, out);
}

// True when a name a sheet gives can only be a file of its own directory.
bool names_a_sibling(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::vector<std::string> sheet_files(const byte_source& image) {
  sheet s;
  if (!read_sheet(image, s)) {
    return {};
  }
  return s.files;
}

bool unwrap_cue(const byte_source& image, unwrapped& out) {
  sheet s;
  if (!read_sheet(image, s)) {
    return false;
  }
  auto data =
      std::find_if(s.tracks.begin(), s.tracks.end(),
                   [](const track& t) { return !same_word(t.mode, "AUDIO"); });
  if (data == s.tracks.end()) {
    return not_read(out, "CD", " whose sheet names audio tracks only");
  }
  std::uint32_t sector = 0;
  std::uint32_t data_at = 0;
  if (same_word(data->mode, "MODE1/2048")) {
    sector = 2048;
  } else if (same_word(data->mode, "MODE1/2352")) {
    sector = 2352;
    data_at = 16;
  } else if (same_word(data->mode, "MODE2/2352")) {
    sector = 2352;
    data_at = 24;
  } else {
    return not_read(out, "CD",
                    " whose first data track is of mode " + data->mode +
                        ", which this reader lacks");
  }
  const std::string& name = s.files[static_cast<std::size_t>(data->file)];
  if (!names_a_sibling(name)) {
    return not_read(out, "CD",
                    " whose sheet names a file outside its directory, " + name +
                        "; the sheet is not read");
  }
  byte_source bin;
  std::string why;
  if (!open_sibling(name.c_str(), image.nesting, bin, why)) {
    return not_read(out, "CD", " whose sheet names " + name + ", which " + why);
  }
  // The track runs from its INDEX 01 to the first index of the next track
  // of its file, or to the file's end.
  std::uint64_t start =
      static_cast<std::uint64_t>(std::max<std::int64_t>(data->start, 0));
  std::uint64_t end = bin.size / sector;
  for (auto next = data + 1; next != s.tracks.end(); ++next) {
    if (next->file == data->file && next->first >= 0) {
      end =
          std::min<std::uint64_t>(end, static_cast<std::uint64_t>(next->first));
      break;
    }
  }
  if (start >= end) {
    return not_read(out, "CD",
                    " whose data track lies past the end of " + name);
  }
  if (data_at == 0) {
    out.disk = part_of(bin, {extent{start * sector, (end - start) * sector}});
    return true;
  }
  return raw_cd_track(bin, start * sector, end - start, data_at, out);
}

}  // namespace dosfs
