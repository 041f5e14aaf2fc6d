/*
 * Builds disk images by running outside tools, then finds and changes bytes in them directly. The
 * helpers that call a tool all go through run_tool, which finds the program, fixes its environment
 * and checks its exit status. The byte helpers read the whole image into memory, search or compute
 * an offset there, and write through patch_bytes. They share no state but the image file itself,
 * so an image must be made before it is filled, and filled before its entries are looked up.
 */
#include "support/disk_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "gtest/gtest.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace test_support {

namespace {

constexpr const char* tool_dirs[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// The first executable match in the order of tool_dirs wins. ADD_FAILURE doesn't stop the test, so
// a missing tool still yields a path, one that names the tool in what follows.
std::string find_tool(const std::string& name) {
  for (const char* dir : tool_dirs) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  ADD_FAILURE() << name << " is not installed (scripts/install-deps.sh)";
  return "/nonexistent/" + name;
}

std::time_t default_mtime() {
  return utc_time(1993, 3, 10, 6, 0, 0);
}

}  // namespace

image_item image_dir(std::string path) {
  return image_item{true, std::move(path)};
}

image_item image_file(std::string path, std::string bytes, std::time_t mtime) {
  return image_item{false, std::move(path), std::move(bytes), mtime};
}

std::string run_tool(
    const std::string& name, const std::vector<std::string>& args,
    const std::string& stdin_bytes,
    const std::vector<std::pair<std::string, std::string>>& more_env) {
  run_options options;
  options.path_dirs = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
  options.env = {{"MTOOLS_SKIP_CHECK", "1"}, {"TZ", "UTC"}};
  options.env.insert(options.env.end(), more_env.begin(), more_env.end());
  if (!stdin_bytes.empty()) {
    options.stdin_bytes = stdin_bytes;
  }
  options.timeout_ms = 120000;
  program_result r = run_program(find_tool(name), args, options);
  std::string command = name;
  for (const std::string& a : args) {
    command += " " + a;
  }
  // EXPECT rather than ASSERT, since a function that returns a value can't use ASSERT; after a
  // failure the caller still gets whatever the tool printed.
  EXPECT_EQ(0, r.status) << command << "\n" << r.err;
  return r.out;
}

void make_fat(const std::string& host_path, int fat_bits, unsigned kib,
              const std::vector<std::string>& options) {
  // With -C mkfs.fat creates the file itself and refuses one that already exists, so an image left
  // from an earlier call has to go first.
  unlink(host_path.c_str());
  // The volume's serial number is pinned: mkfs.fat draws it afresh for
  // each run, and an image that differs from run to run makes a fault of
  // some writer of containers (or of the tool that checks it) come and go.
  std::vector<std::string> args{"-C", "-F", std::to_string(fat_bits), "-i",
                                "12345678"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(host_path);
  args.push_back(std::to_string(kib));
  run_tool("mkfs.fat", args);
}

std::string volume_at(const std::string& host_path, std::uint64_t offset) {
  return offset == 0 ? host_path : host_path + "@@" + std::to_string(offset);
}

// Each file goes through a numbered copy in staging (item0, item1 and so on; directories take no
// number), because mcopy takes its bytes and date from a host file. A parent directory must come
// before what lies in it. A failed ASSERT leaves only this function: the remaining items are not
// put, and the caller runs on.
void put_items(const std::string& volume, const std::vector<image_item>& items,
               const std::string& staging) {
  mkdir(staging.c_str(), 0755);
  int n = 0;
  for (const image_item& item : items) {
    if (item.is_dir) {
      run_tool("mmd", {"-i", volume, "::/" + item.path});
      continue;
    }
    std::string source = staging + "/item" + std::to_string(n++);
    {
      // The inner scope closes the copy before its time is set and mcopy reads it.
      std::ofstream out(source, std::ios::binary | std::ios::trunc);
      out.write(item.bytes.data(),
                static_cast<std::streamsize>(item.bytes.size()));
      ASSERT_TRUE(out.flush()) << source;
    }
    // Zero stands for the default, so a file can't be given the epoch itself as its date.
    std::time_t when = item.mtime != 0 ? item.mtime : default_mtime();
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, source.c_str(), times, 0)) << source;
    run_tool("mcopy", {"-m", "-i", volume, source, "::/" + item.path});
  }
}

void delete_item(const std::string& volume, const std::string& path) {
  run_tool("mdel", {"-i", volume, "::/" + path});
}

std::string mdir_paths(const std::string& volume, const std::string& dir) {
  return run_tool("mdir", {"-i", volume, "-a", "-b", "-/", "::/" + dir});
}

void partition(const std::string& host_path, const std::string& script) {
  run_tool("sfdisk", {"--no-reread", "--no-tell-kernel", "-q", host_path},
           script);
}

void make_iso(const std::string& host_path, const std::string& tree) {
  run_tool("genisoimage", {"-quiet", "-o", host_path, tree});
}

std::string read_bytes_of(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  EXPECT_TRUE(in) << host_path;
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// Overwrites in place without truncating, so the bytes around the patch stay as they were.
void patch_bytes(const std::string& host_path, std::uint64_t offset,
                 const std::string& bytes) {
  int fd = open(host_path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << host_path;
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
            pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)))
      << host_path;
  close(fd);
}

// Exactly 11 bytes are compared, so raw must hold at least 11. The search resumes one byte after a
// rejected match, not 32: a match at 100 is passed over (100 % 32 is 4) and the next search starts
// at 101. The same bytes in file data on such a boundary would match too.
std::uint64_t entry_offset(const std::string& host_path, const char* raw) {
  std::string image = read_bytes_of(host_path);
  // Directory entries lie on 32-byte boundaries.
  for (std::size_t at = image.find(raw, 0, 11); at != std::string::npos;
       at = image.find(raw, at + 1, 11)) {
    if (at % 32 == 0) {
      return at;
    }
  }
  ADD_FAILURE() << "no entry " << raw << " in " << host_path;
  return 0;
}

std::uint32_t first_cluster(const std::string& host_path, const char* raw) {
  std::string image = read_bytes_of(host_path);
  std::uint64_t at = entry_offset(host_path, raw);
  // Bytes 26 and 27 of a directory entry hold the low half of the cluster number, little-endian.
  return static_cast<unsigned char>(image[at + 26]) |
         static_cast<unsigned char>(image[at + 27]) << 8;
}

std::uint64_t iso_record_offset(const std::string& host_path,
                                const std::string& id) {
  std::string image = read_bytes_of(host_path);
  // A record holds 33 bytes before its identifier, whose length is the
  // last of them.
  for (std::size_t at = image.find(id); at != std::string::npos;
       at = image.find(id, at + 1)) {
    // Identifier text can also occur inside file data, so the bytes before it must fit a record.
    // For README.TXT;1, 12 characters long, the byte before must be 12 and the record's own
    // length, 33 bytes back, at least 45. It may be more, since records are padded to an even
    // length. The test of at comes first to keep both lookups inside the image.
    if (at >= 33 && static_cast<unsigned char>(image[at - 1]) == id.size() &&
        static_cast<unsigned char>(image[at - 33]) >= 33 + id.size()) {
      return at - 33;
    }
  }
  ADD_FAILURE() << "no directory record " << id << " in " << host_path;
  return 0;
}

// For example, 0x00000800 gives 00 08 00 00 00 00 08 00.
std::string both_endian32(std::uint32_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>(value >> (8 * i));
    bytes[7 - i] = static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

void set_fat12_entry(const std::string& host_path, std::uint64_t fat_offset,
                     std::uint32_t cluster, std::uint32_t value) {
  std::string image = read_bytes_of(host_path);
  // Two 12-bit entries share three bytes: cluster 4 starts at byte 6 and cluster 5 at byte 7,
  // halfway through the pair.
  std::uint64_t at = fat_offset + cluster * 3 / 2;
  unsigned v = static_cast<unsigned char>(image[at]) |
               static_cast<unsigned char>(image[at + 1]) << 8;
  // An odd cluster owns the upper 12 bits and an even one the lower 12; the mask keeps the
  // neighbour's four bits. Setting cluster 5 to 0xFFF over 0x1234 gives 0xFFF4. The value must fit
  // in 12 bits, or for an even cluster it would spill into the neighbour.
  v = cluster % 2 != 0 ? (v & 0x000F) | value << 4 : (v & 0xF000) | value;
  patch_bytes(host_path, at,
              std::string{static_cast<char>(v), static_cast<char>(v >> 8)});
}

}  // namespace test_support
