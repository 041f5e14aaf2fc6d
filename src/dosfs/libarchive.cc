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
#include <dlfcn.h>
#include <libdeflate.h>
#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "dosfs/archive.h"
#include "dosfs/readers.h"

namespace dosfs {

namespace {

// libarchive is loaded when an archive of its formats is first met, not
// with the program: with it come libxml2 and ICU's tens of MiB, which a
// run that meets no such archive (or runs in little memory) never maps.
// Its calls, by name.
#define LIBRARY_CALLS(X)                  \
  X(archive_entry_filetype)               \
  X(archive_entry_hardlink)               \
  X(archive_entry_is_data_encrypted)      \
  X(archive_entry_mtime)                  \
  X(archive_entry_mtime_is_set)           \
  X(archive_entry_pathname)               \
  X(archive_entry_size)                   \
  X(archive_entry_size_is_set)            \
  X(archive_error_string)                 \
  X(archive_format)                       \
  X(archive_read_data_block)              \
  X(archive_read_free)                    \
  X(archive_read_new)                     \
  X(archive_read_next_header)             \
  X(archive_read_open1)                   \
  X(archive_read_set_callback_data)       \
  X(archive_read_set_read_callback)       \
  X(archive_read_set_seek_callback)       \
  X(archive_read_set_skip_callback)       \
  X(archive_read_support_filter_bzip2)    \
  X(archive_read_support_filter_compress) \
  X(archive_read_support_filter_gzip)     \
  X(archive_read_support_filter_xz)       \
  X(archive_read_support_format_7zip)     \
  X(archive_read_support_format_cab)      \
  X(archive_read_support_format_lha)      \
  X(archive_read_support_format_rar)      \
  X(archive_read_support_format_rar5)     \
  X(archive_read_support_format_tar)

struct library_calls {
#define DECLARE_CALL(name) decltype(&::name) name;
  LIBRARY_CALLS(DECLARE_CALL)
#undef DECLARE_CALL
};

// The shared object of libarchive 3 (its interface has kept this number
// since 3.0).
constexpr const char* library_file = "libarchive.so.13";

library_calls calls;
const library_calls* la = nullptr;  // set once loaded, then only read
std::string load_problem;           // when it could not be

// Loads libarchive once, on whichever thread first needs it; null, with
// load_problem, when it can't be.
const library_calls* loaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = dlopen(library_file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      load_problem = error != nullptr ? error : library_file;
      return;
    }
#define FIND_CALL(name)                                                      \
  calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(handle, #name)); \
  if (calls.name == nullptr) {                                               \
    load_problem = std::string(library_file) + " has no " #name;             \
    return;                                                                  \
  }
    LIBRARY_CALLS(FIND_CALL)
#undef FIND_CALL
    la = &calls;
  });
  return la;
}

// True when libarchive runs a filter in process: built without its
// library, it would start an external program instead, which is never run
// on a file met in a walk.
bool filter_in_process(int (*support)(archive*)) {
  archive* t = la->archive_read_new();
  bool ok = t != nullptr && support(t) == ARCHIVE_OK;
  if (t != nullptr) {
    la->archive_read_free(t);
  }
  return ok;
}

// A tar, plain or through the filters a tar comes through.
bool enable_tar(archive* a) {
  static const bool gzip =
      filter_in_process(la->archive_read_support_filter_gzip);
  static const bool bzip2 =
      filter_in_process(la->archive_read_support_filter_bzip2);
  static const bool xz = filter_in_process(la->archive_read_support_filter_xz);
  return la->archive_read_support_format_tar(a) == ARCHIVE_OK &&
         la->archive_read_support_filter_compress(a) == ARCHIVE_OK &&
         (!gzip || la->archive_read_support_filter_gzip(a) == ARCHIVE_OK) &&
         (!bzip2 || la->archive_read_support_filter_bzip2(a) == ARCHIVE_OK) &&
         (!xz || la->archive_read_support_filter_xz(a) == ARCHIVE_OK);
}

struct library_format {
  const char* name;   // as the table of formats names it
  const char* words;  // as a warning names it: "an LZH archive"
  bool (*enable)(archive* a);
  // True when the first bytes of a file (as many as it has, up to 512)
  // begin as an archive of the format does: only then is libarchive asked.
  bool (*begins_as)(const std::uint8_t* head, std::size_t length);
  bool names_unicode;  // every name is kept in Unicode
};

bool begins_with(const std::uint8_t* head, std::size_t length,
                 const char* magic, std::size_t magic_length) {
  return length >= magic_length && std::memcmp(head, magic, magic_length) == 0;
}

// A tar's first header: "ustar" at 257 (POSIX and GNU), or, in an old
// one, a header whose checksum holds; or a compressed stream, which
// libarchive looks into.
bool begins_as_tar(const std::uint8_t* head, std::size_t length) {
  if (begins_with(head, length, "\x1f\x8b", 2) ||
      begins_with(head, length, "BZh", 3) ||
      begins_with(head, length,
                  "\xfd"
                  "7zXZ",
                  6) ||
      begins_with(head, length, "\x1f\x9d", 2)) {
    return true;
  }
  if (length < 512 || head[0] == 0) {
    return false;
  }
  if (std::memcmp(head + 257, "ustar", 5) == 0) {
    return true;
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    sum += i >= 148 && i < 156 ? ' ' : head[i];
  }
  unsigned stored = 0;
  std::size_t i = 148;
  while (i < 156 && head[i] == ' ') {
    ++i;
  }
  std::size_t digits = 0;
  for (; i < 156 && head[i] >= '0' && head[i] <= '7'; ++i, ++digits) {
    stored = stored * 8 + (head[i] - '0');
  }
  return digits > 0 && stored == sum;
}

const library_format lzh = {
    "LZH", "an LZH archive",
    [](archive* a) {
      return la->archive_read_support_format_lha(a) == ARCHIVE_OK;
    },
    // "-lh5-", "-lzs-" and the like after the header's size and sum.
    [](const std::uint8_t* head, std::size_t length) {
      return length >= 7 && head[2] == '-' && head[3] == 'l' &&
             (head[4] == 'h' || head[4] == 'z') && head[6] == '-';
    },
    false};
const library_format cab = {
    "CAB", "a CAB file",
    [](archive* a) {
      return la->archive_read_support_format_cab(a) == ARCHIVE_OK;
    },
    [](const std::uint8_t* head, std::size_t length) {
      return begins_with(head, length, "MSCF\0\0\0\0", 8);
    },
    false};
const library_format rar = {
    "RAR", "a RAR archive",
    [](archive* a) {
      return la->archive_read_support_format_rar(a) == ARCHIVE_OK &&
             la->archive_read_support_format_rar5(a) == ARCHIVE_OK;
    },
    [](const std::uint8_t* head, std::size_t length) {
      return begins_with(head, length, "Rar!\x1a\x07", 6);
    },
    false};
const library_format seven_zip = {
    "7z", "a 7z archive",
    [](archive* a) {
      return la->archive_read_support_format_7zip(a) == ARCHIVE_OK;
    },
    [](const std::uint8_t* head, std::size_t length) {
      return begins_with(head, length, "7z\xbc\xaf\x27\x1c", 6);
    },
    true};
const library_format tar = {"tar", "a tar file", enable_tar, begins_as_tar,
                            false};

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
    a_ = la->archive_read_new();
    if (a_ == nullptr || !format.enable(a_)) {
      return;
    }
    la->archive_read_set_callback_data(a_, this);
    la->archive_read_set_read_callback(a_, read_block);
    la->archive_read_set_skip_callback(a_, skip_bytes);
    la->archive_read_set_seek_callback(a_, seek_to);
    opened_ = la->archive_read_open1(a_) == ARCHIVE_OK;
  }
  ~library_read() {
    if (a_ != nullptr) {
      la->archive_read_free(a_);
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
  const char* text = la->archive_error_string(a);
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
    int r = la->archive_read_data_block(a, &block, &size, &offset);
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
    if (size > 0) {  // libarchive may give no block at all for none
      take(static_cast<const std::uint8_t*>(block), size, done);
      done += size;
    }
  }
}

// Goes to the member at ordinal (its header's place among the archive's
// headers, from 0); false when the archive ends or fails before it.
bool reach(archive* a, std::uint64_t ordinal) {
  archive_entry* e;
  for (std::uint64_t i = 0; i <= ordinal; ++i) {
    if (la->archive_read_next_header(a, &e) < ARCHIVE_WARN) {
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
      if (la->archive_read_next_header(read.handle(), &e) < ARCHIVE_WARN) {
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
  std::uint8_t head[512];
  std::size_t length = read_bytes(bytes, 0, head, sizeof head);
  if (!format.begins_as(head, length)) {
    return nullptr;
  }
  if (loaded() == nullptr) {
    // Known, and not read: an empty directory, with the reason.
    std::vector<found_member> none;
    return make_archive(bytes, format.name, none,
                        "it is " + std::string(format.words) +
                            ", which is read through libarchive, and "
                            "libarchive can't be loaded (" +
                            load_problem + ")",
                        nullptr, library_bytes, library_checksums);
  }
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
    int r = la->archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) {
      // A tar that ends at once is no archive: a block of zeros ends
      // one, and an image may begin with as many.
      if (ordinal == 0 && &format == &tar) {
        return nullptr;
      }
      break;
    }
    if (r < ARCHIVE_WARN) {
      // Before the first header, the bytes are no archive of this format.
      if (ordinal == 0 && la->archive_format(a) == 0) {
        return nullptr;
      }
      add_damage(damage,
                 "the archive is damaged or cut short; listed as far as it "
                 "can be read (libarchive: " +
                     library_error(a) + ")");
      break;
    }
    const char* name = la->archive_entry_pathname(e);
    if (name == nullptr) {
      add_damage(damage, "a member's name can't be read; passed over");
      continue;
    }
    found_member f;
    f.path = name;
    f.utf8 = format.names_unicode ||
             la->archive_format(a) == ARCHIVE_FORMAT_RAR_V5 ||
             looks_utf8(f.path);
    mode_t type = la->archive_entry_filetype(e);
    if ((type != AE_IFREG && type != AE_IFDIR) ||
        la->archive_entry_hardlink(e) != nullptr) {
      add_damage(damage, "the member " + shown_member_path(f.path, f.utf8) +
                             " is a link or a device, no file; passed over");
      continue;
    }
    f.is_dir = type == AE_IFDIR;
    dos_stamp_of(
        la->archive_entry_mtime_is_set(e) ? la->archive_entry_mtime(e) : 0,
        f.date, f.time);
    archive_member& m = f.member;
    m = archive_member{};
    m.data_offset = ordinal;
    m.method = method_library;
    m.method_name = format.name;
    m.encrypted = la->archive_entry_is_data_encrypted(e) != 0;
    m.has_crc = !f.is_dir;
    if (!f.is_dir) {
      if (la->archive_entry_size_is_set(e) && la->archive_entry_size(e) >= 0) {
        m.size = static_cast<std::uint64_t>(la->archive_entry_size(e));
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
