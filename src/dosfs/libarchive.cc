// The archives read through libarchive: LZH (LHA), CAB, RAR, 7z and tar.
// libarchive reads an archive in order, from our own byte source (so an
// archive inside an image or another archive reads as one on the host
// does), and each read has a handle of its own, never shared: any number
// of threads may read at once.
//
// What libarchive gives, and what is made of it:
//  - a name is the bytes libarchive leaves as the archive stores them,
//    which are the code page's (DOS archivers wrote OEM names); a name the
//    archive keeps in Unicode (7z and RAR 5 always, CAB and RAR when they
//    mark one, LHA in its UTF-16 header, tar in a pax header) libarchive
//    gives as UTF-8, read while the thread's locale is C.UTF-8. libarchive
//    does not say which names were marked, so a name that is UTF-8 with a
//    byte above 0x7F is taken as UTF-8, as no DOS name in a code page is
//    likely to be;
//  - libarchive gives a member's time in seconds, not the DOS fields that
//    LZH, CAB and RAR store: the time is made DOS's local date and time
//    again, which gives back the stored fields, and from 7z and tar
//    (universal times) the local time of the host;
//  - no CRC-32 is shown: a member's checksum is computed by decoding it,
//    all of an archive's members in one read (archive.h (6)).
#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>
#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dosfs/archive.h"
#include "dosfs/readers.h"

namespace dosfs {

namespace {

// True when libarchive runs a filter in process: built without its
// library, it would start an external program instead, which is never run
// on a file met in a walk.
bool filter_in_process(int (*support)(archive*)) {
  archive* t = archive_read_new();
  bool ok = t != nullptr && support(t) == ARCHIVE_OK;
  if (t != nullptr) {
    archive_read_free(t);
  }
  return ok;
}

// A tar, plain or through the filters a tar comes through.
bool enable_tar(archive* a) {
  static const bool gzip = filter_in_process(archive_read_support_filter_gzip);
  static const bool bzip2 =
      filter_in_process(archive_read_support_filter_bzip2);
  static const bool xz = filter_in_process(archive_read_support_filter_xz);
  return archive_read_support_format_tar(a) == ARCHIVE_OK &&
         archive_read_support_filter_compress(a) == ARCHIVE_OK &&
         (!gzip || archive_read_support_filter_gzip(a) == ARCHIVE_OK) &&
         (!bzip2 || archive_read_support_filter_bzip2(a) == ARCHIVE_OK) &&
         (!xz || archive_read_support_filter_xz(a) == ARCHIVE_OK);
}

struct library_format {
  const char* name;  // as the table of formats names it
  bool (*enable)(archive* a);
  bool names_unicode;  // every name is kept in Unicode
};

const library_format lzh = {
    "LZH",
    [](archive* a) { return archive_read_support_format_lha(a) == ARCHIVE_OK; },
    false};
const library_format cab = {
    "CAB",
    [](archive* a) { return archive_read_support_format_cab(a) == ARCHIVE_OK; },
    false};
const library_format rar = {
    "RAR",
    [](archive* a) {
      return archive_read_support_format_rar(a) == ARCHIVE_OK &&
             archive_read_support_format_rar5(a) == ARCHIVE_OK;
    },
    false};
const library_format seven_zip = {
    "7z",
    [](archive* a) {
      return archive_read_support_format_7zip(a) == ARCHIVE_OK;
    },
    true};
const library_format tar = {"tar", enable_tar, false};

const library_format* format_named(const char* name) {
  for (const library_format* f : {&lzh, &cab, &rar, &seven_zip, &tar}) {
    if (std::strcmp(f->name, name) == 0) {
      return f;
    }
  }
  return nullptr;
}

// The calling thread's locale is C.UTF-8 while one of these lives, so that
// libarchive gives the names it keeps in Unicode as UTF-8; where the host
// has no such locale, the thread's stays.
class utf8_locale {
 public:
  utf8_locale() {
    static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    if (utf8 != nullptr) {
      before_ = uselocale(utf8);
    }
  }
  ~utf8_locale() {
    if (before_ != nullptr) {
      uselocale(before_);
    }
  }
  utf8_locale(const utf8_locale&) = delete;
  utf8_locale& operator=(const utf8_locale&) = delete;

 private:
  locale_t before_ = nullptr;
};

constexpr std::size_t block_size = 64 << 10;

// One read of an archive: its own libarchive handle over the bytes.
class library_read {
 public:
  library_read(const byte_source& bytes, const library_format& format)
      : bytes_(bytes), block_(block_size) {
    a_ = archive_read_new();
    if (a_ == nullptr || !format.enable(a_)) {
      return;
    }
    archive_read_set_callback_data(a_, this);
    archive_read_set_read_callback(a_, read_block);
    archive_read_set_skip_callback(a_, skip_bytes);
    archive_read_set_seek_callback(a_, seek_to);
    opened_ = archive_read_open1(a_) == ARCHIVE_OK;
  }
  ~library_read() {
    if (a_ != nullptr) {
      archive_read_free(a_);
    }
  }
  library_read(const library_read&) = delete;
  library_read& operator=(const library_read&) = delete;

  bool opened() const { return opened_; }
  archive* handle() const { return a_; }

 private:
  static la_ssize_t read_block(archive*, void* self, const void** block) {
    auto* r = static_cast<library_read*>(self);
    std::size_t got =
        read_bytes(r->bytes_, r->at_, r->block_.data(), r->block_.size());
    r->at_ += got;
    *block = r->block_.data();
    return static_cast<la_ssize_t>(got);
  }
  static la_int64_t skip_bytes(archive*, void* self, la_int64_t request) {
    auto* r = static_cast<library_read*>(self);
    std::uint64_t left = r->bytes_.size - std::min(r->at_, r->bytes_.size);
    std::uint64_t n = request <= 0
                          ? 0
                          : std::min<std::uint64_t>(
                                static_cast<std::uint64_t>(request), left);
    r->at_ += n;
    return static_cast<la_int64_t>(n);
  }
  static la_int64_t seek_to(archive*, void* self, la_int64_t offset,
                            int whence) {
    auto* r = static_cast<library_read*>(self);
    std::int64_t base = whence == SEEK_SET ? 0
                        : whence == SEEK_CUR
                            ? static_cast<std::int64_t>(r->at_)
                            : static_cast<std::int64_t>(r->bytes_.size);
    if (offset < -base) {
      return ARCHIVE_FATAL;
    }
    std::uint64_t to = static_cast<std::uint64_t>(base + offset);
    r->at_ = std::min(to, r->bytes_.size);
    return static_cast<la_int64_t>(r->at_);
  }

  const byte_source& bytes_;
  std::vector<std::uint8_t> block_;
  std::uint64_t at_ = 0;
  archive* a_ = nullptr;
  bool opened_ = false;
};

// True when bytes are UTF-8 with at least one byte above 0x7F.
bool looks_utf8(const std::string& bytes) {
  bool high = false;
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    high = true;
    std::size_t more = b >= 0xF0 && b < 0xF5   ? 3
                       : b >= 0xE0 && b < 0xF0 ? 2
                       : b >= 0xC2 && b < 0xE0 ? 1
                                               : 0;
    if (more == 0 || i + more >= bytes.size()) {
      return false;
    }
    for (std::size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += more + 1;
  }
  return high;
}

// What libarchive says of a failed read, as a warning may show it: only
// printable ASCII, since its words may quote the archive's bytes.
std::string library_error(archive* a) {
  const char* text = archive_error_string(a);
  std::string shown = text != nullptr ? text : "no reason given";
  for (char& c : shown) {
    if (c < 0x20 || c > 0x7E) {
      c = '?';
    }
  }
  return shown;
}

// Reads the data of the member just reached, in order, giving each run
// of bytes (and the zeros of a hole in a sparse one) to take; stops past
// most bytes. Returns the bytes read, with problem set when the data
// could not be read whole, and fatal when the archive can't be read on.
template <typename Take>
std::uint64_t read_member(archive* a, std::uint64_t most, Take take,
                          std::string& problem, bool& fatal) {
  static const std::uint8_t zeros[4096] = {};
  std::uint64_t done = 0;
  while (true) {
    const void* block;
    std::size_t size;
    la_int64_t offset;
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) {
      return done;
    }
    if (r < ARCHIVE_WARN) {
      fatal = r == ARCHIVE_FATAL;
      problem = "can't be decoded: " + library_error(a);
      return done;
    }
    std::uint64_t at = offset < 0 ? done : static_cast<std::uint64_t>(offset);
    if (at < done || at + size > most || at > most) {
      problem = "decodes to more than the " + std::to_string(most) +
                " bytes it declares";
      return done;
    }
    while (done < at) {
      std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(sizeof zeros, at - done));
      take(zeros, n, done);
      done += n;
    }
    take(static_cast<const std::uint8_t*>(block), size, done);
    done += size;
  }
}

// Goes to the member at ordinal (its header's place among the archive's
// headers, from 0); false when the archive ends or fails before it.
bool reach(archive* a, std::uint64_t ordinal) {
  archive_entry* e;
  for (std::uint64_t i = 0; i <= ordinal; ++i) {
    if (archive_read_next_header(a, &e) < ARCHIVE_WARN) {
      return false;
    }
  }
  return true;
}

void library_bytes(const volume& vol, const archive_member& m,
                   file_data& data) {
  if (m.encrypted) {
    data.damage = "is encrypted";
    return;
  }
  if (m.size > max_decoded) {
    data.damage = "is larger than 4 GiB; not decoded";
    return;
  }
  const library_format* format = format_named(vol.members->format);
  utf8_locale in_utf8;
  library_read read(vol.bytes, *format);
  if (!read.opened() || !reach(read.handle(), m.data_offset)) {
    data.damage = "can't be found again in the archive";
    return;
  }
  decoded_region out;
  if (!take_region(m.size, out, data.damage)) {
    return;
  }
  bool fatal = false;
  std::uint64_t got = read_member(
      read.handle(), m.size,
      [&out](const std::uint8_t* bytes, std::size_t n, std::uint64_t at) {
        std::memcpy(out.bytes + at, bytes, n);
      },
      data.damage, fatal);
  if (data.damage.empty() && got < m.size) {
    data.damage = "decodes to " + std::to_string(got) + " of the " +
                  std::to_string(m.size) + " bytes it declares";
  }
  data.bytes = source_of(out, got);
}

void library_checksums(const volume& vol, computed_checksums& out) {
  const archive_tree& tree = *vol.members;
  std::size_t count = tree.members.size();
  out.crcs.assign(count, 0);
  out.problems.assign(count, "");
  const library_format* format = format_named(tree.format);
  utf8_locale in_utf8;
  library_read read(vol.bytes, *format);
  std::size_t next = 0;  // the members are in the order of their headers
  std::string lost = "can't be found again in the archive";
  if (read.opened()) {
    archive_entry* e;
    for (std::uint64_t ordinal = 0; next < count; ++ordinal) {
      if (archive_read_next_header(read.handle(), &e) < ARCHIVE_WARN) {
        lost = "can't be read: " + library_error(read.handle());
        break;
      }
      if (tree.members[next].data_offset != ordinal) {
        continue;
      }
      const archive_member& m = tree.members[next];
      std::string& problem = out.problems[next];
      if (m.encrypted) {
        problem = "is encrypted";
        ++next;
        continue;
      }
      std::uint32_t crc = 0;
      bool fatal = false;
      std::uint64_t got = read_member(
          read.handle(), m.size,
          [&crc](const std::uint8_t* bytes, std::size_t n, std::uint64_t) {
            crc = libdeflate_crc32(crc, bytes, n);
          },
          problem, fatal);
      if (problem.empty() && got < m.size) {
        problem = "decodes to " + std::to_string(got) + " of the " +
                  std::to_string(m.size) + " bytes it declares";
      }
      out.crcs[next++] = crc;
      if (fatal) {
        lost =
            "can't be read: the archive can't be read past a member "
            "before it";
        break;
      }
    }
  }
  for (; next < count; ++next) {
    out.problems[next] = lost;
  }
}

std::shared_ptr<volume> open_library(const byte_source& bytes,
                                     const library_format& format) {
  utf8_locale in_utf8;
  library_read read(bytes, format);
  if (!read.opened()) {
    return nullptr;
  }
  archive* a = read.handle();
  std::vector<found_member> found;
  std::string damage;
  archive_entry* e;
  std::uint64_t ordinal = 0;
  for (;; ++ordinal) {
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) {
      break;
    }
    if (r < ARCHIVE_WARN) {
      // Before the first header, the bytes are no archive of this format.
      if (ordinal == 0 && archive_format(a) == 0) {
        return nullptr;
      }
      add_damage(damage,
                 "the archive is damaged or cut short; listed as far as it "
                 "can be read (libarchive: " +
                     library_error(a) + ")");
      break;
    }
    const char* name = archive_entry_pathname(e);
    if (name == nullptr) {
      add_damage(damage, "a member's name can't be read; passed over");
      continue;
    }
    found_member f;
    f.path = name;
    f.utf8 = format.names_unicode ||
             archive_format(a) == ARCHIVE_FORMAT_RAR_V5 || looks_utf8(f.path);
    mode_t type = archive_entry_filetype(e);
    if ((type != AE_IFREG && type != AE_IFDIR) ||
        archive_entry_hardlink(e) != nullptr) {
      add_damage(damage, "the member " + shown_member_path(f.path, f.utf8) +
                             " is a link or a device, no file; passed over");
      continue;
    }
    f.is_dir = type == AE_IFDIR;
    dos_stamp_of(archive_entry_mtime_is_set(e) ? archive_entry_mtime(e) : 0,
                 f.date, f.time);
    archive_member& m = f.member;
    m = archive_member{};
    m.data_offset = ordinal;
    m.method = method_library;
    m.method_name = format.name;
    m.encrypted = archive_entry_is_data_encrypted(e) != 0;
    m.has_crc = !f.is_dir;
    if (!f.is_dir) {
      if (archive_entry_size_is_set(e) && archive_entry_size(e) >= 0) {
        m.size = static_cast<std::uint64_t>(archive_entry_size(e));
      } else if (!m.encrypted) {
        // Only the data tells its size: counted, not kept.
        std::string problem;
        bool fatal = false;
        m.size = read_member(
            a, ~std::uint64_t{0},
            [](const std::uint8_t*, std::size_t, std::uint64_t) {}, problem,
            fatal);
      }
    }
    found.push_back(std::move(f));
  }
  return make_archive(bytes, format.name, found, damage, nullptr, library_bytes,
                      library_checksums);
}

}  // namespace

std::shared_ptr<volume> open_lzh(const byte_source& bytes, std::string&) {
  return open_library(bytes, lzh);
}

std::shared_ptr<volume> open_cab(const byte_source& bytes, std::string&) {
  return open_library(bytes, cab);
}

std::shared_ptr<volume> open_rar(const byte_source& bytes, std::string&) {
  return open_library(bytes, rar);
}

std::shared_ptr<volume> open_7z(const byte_source& bytes, std::string&) {
  return open_library(bytes, seven_zip);
}

std::shared_ptr<volume> open_tar(const byte_source& bytes, std::string&) {
  return open_library(bytes, tar);
}

}  // namespace dosfs
