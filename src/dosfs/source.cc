#include "dosfs/source.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace dosfs {

std::atomic<std::size_t> decoded_block_budget{std::size_t{64} << 20};

host_file::~host_file() {
  if (fd >= 0) {
    if (close_fd != nullptr) {
      close_fd(fd);
    } else {
      close(fd);
    }
  }
}

byte_source whole_file(std::shared_ptr<const host_file> file,
                       std::uint64_t size) {
  byte_source source;
  source.file = std::move(file);
  if (size > 0) {
    source.extents.push_back(extent{0, size});
  }
  source.size = size;
  return source;
}

namespace {

// The index of the extent that holds offset (offset < source.size), and
// where that extent starts in the source: a binary search where the source
// keeps its starts, else a scan (a source of a few extents: a whole image,
// a partition, a file of a few runs of clusters).
std::size_t extent_at(const byte_source& source, std::uint64_t offset,
                      std::uint64_t& extent_start) {
  // Sources with one extent are the common case: a whole image, a
  // partition, an unfragmented file.
  if (source.extents.size() == 1) {
    extent_start = 0;
    return 0;
  }
  if (!source.starts.empty() && source.starts.size() == source.extents.size()) {
    auto after =
        std::upper_bound(source.starts.begin(), source.starts.end(), offset);
    std::size_t i = static_cast<std::size_t>(after - source.starts.begin()) - 1;
    extent_start = source.starts[i];
    return offset < extent_start + source.extents[i].length
               ? i
               : source.extents.size();
  }
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < source.extents.size(); ++i) {
    if (offset < start + source.extents[i].length) {
      extent_start = start;
      return i;
    }
    start += source.extents[i].length;
  }
  extent_start = start;
  return source.extents.size();
}

// Appends [offset, offset + length) of source, in the offsets of its host
// file or memory, to parts.
void map_down(const byte_source& source, std::uint64_t offset,
              std::uint64_t length, std::vector<extent>& parts) {
  std::uint64_t start = 0;
  std::size_t i = extent_at(source, offset, start);
  for (; i < source.extents.size() && length > 0; ++i) {
    const extent& e = source.extents[i];
    std::uint64_t skip = offset - start;
    std::uint64_t n = std::min(length, e.length - skip);
    extent part = e;
    part.offset = e.kind == fill_bytes ? 0 : e.offset + skip;
    part.length = n;
    if (e.kind == strided_bytes) {
      std::uint64_t at = e.phase + skip;
      part.offset = e.offset + at / e.run * e.stride;
      part.phase = static_cast<std::uint32_t>(at % e.run);
    }
    if (e.kind == deflated_bytes) {
      part.offset = e.offset;
      part.phase = static_cast<std::uint32_t>(e.phase + skip);
    }
    if (part.kind != strided_bytes && part.kind != deflated_bytes &&
        part.kind != piece_bytes && !parts.empty() &&
        parts.back().kind == part.kind && parts.back().fill == part.fill &&
        (part.kind == fill_bytes ||
         parts.back().offset + parts.back().length == part.offset)) {
      parts.back().length += n;  // contiguous clusters make one extent
    } else {
      parts.push_back(part);
    }
    offset += n;
    length -= n;
    start += e.length;
  }
}

std::size_t read_extent(const byte_source& source, const extent& e,
                        std::uint64_t skip, unsigned char* out,
                        std::size_t want);

thread_local const probe_window* open_window = nullptr;

// Reads count bytes of a host file at offset, as many as it holds.
std::size_t read_host(int fd, unsigned char* out, std::size_t count,
                      std::uint64_t offset) {
  std::size_t got = 0;
  while (got < count) {
    ssize_t n =
        pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // the host file is short, or can't be read
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Blocks decoded from compressed extents, shared by every source and
// thread that reads them: -ii reads files in the order of their names, so
// the files of one block are read far apart, each by any thread, and a
// block decoded once serves them all while it is kept.
//  (1) a block is known by its host file's identity (device, inode, size
//      and modification time, so that a file replaced under the same name
//      is never taken for the one before) and the offset of its compressed
//      bytes; its bytes never change once kept, and readers hold them by a
//      shared pointer, so that one dropped from the cache while being read
//      stays whole;
//  (2) at most decoded_block_budget bytes of blocks are kept, the ones
//      used longest ago dropped first; the lock is held only to look up,
//      add and drop, never while a block is decoded (two threads may
//      decode one block at once; the last kept is kept). The blocks are
//      kept in shards by their key, each with a lock and a share of the
//      budget of its own, so that threads reading different blocks seldom
//      wait for one another.
struct block_key {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns;
  std::uint64_t offset;
  bool operator==(const block_key&) const = default;
};

struct block_key_hash {
  std::size_t operator()(const block_key& k) const {
    std::uint64_t h = k.offset * 0x9E3779B97F4A7C15 ^ k.ino;
    h ^= (h >> 29) ^ static_cast<std::uint64_t>(k.dev) * 0xBF58476D1CE4E5B9;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

struct decoded_block {
  std::vector<unsigned char> bytes;
  bool sound = false;
};

struct decoded_cache {
  std::mutex lock;
  using entry = std::pair<block_key, std::shared_ptr<const decoded_block>>;
  std::list<entry> order;  // the last used first
  std::unordered_map<block_key, std::list<entry>::iterator, block_key_hash>
      where;
  std::size_t bytes = 0;
};

constexpr std::size_t cache_shards = 16;

decoded_cache& decoded(const block_key& key) {
  static decoded_cache* shards =
      new decoded_cache[cache_shards];  // never freed: threads may read at
                                        //   exit
  return shards[block_key_hash{}(key) % cache_shards];
}

// The identity of a host file, found once for a run of reads of it by
// this thread; the file is held weakly, so that its descriptor goes when
// its sources go.
bool identity_of(const std::shared_ptr<const host_file>& file, block_key& key) {
  struct known {
    std::weak_ptr<const host_file> file;
    block_key key{};
  };
  thread_local known last;
  if (!last.file.expired() && !last.file.owner_before(file) &&
      !file.owner_before(last.file)) {
    key = last.key;
    return true;
  }
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    return false;
  }
  last.file = file;
  last.key = block_key{
      st.st_dev, st.st_ino, st.st_size,
      std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec, 0};
  key = last.key;
  return true;
}

std::shared_ptr<const decoded_block> inflate_block(const byte_source& source,
                                                   const extent& e) {
  auto d = std::make_shared<decoded_block>();
  d->bytes.assign(e.stride, 0);
  std::vector<unsigned char> packed(e.run);
  extent host{e.offset, e.run};
  packed.resize(read_extent(source, host, 0, packed.data(), packed.size()));
  // One decompressor for each thread, for as long as it runs.
  thread_local std::unique_ptr<libdeflate_decompressor,
                               void (*)(libdeflate_decompressor*)>
      kept(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  libdeflate_decompressor* decompressor = kept.get();
  if (decompressor == nullptr) {
    return d;
  }
  std::size_t in = 0;
  std::size_t got = 0;
  libdeflate_result result =
      e.fill == 0
          ? libdeflate_deflate_decompress_ex(decompressor, packed.data(),
                                             packed.size(), d->bytes.data(),
                                             d->bytes.size(), &in, &got)
          : libdeflate_zlib_decompress_ex(decompressor, packed.data(),
                                          packed.size(), d->bytes.data(),
                                          d->bytes.size(), &in, &got);
  // A block may decode to less than its size (the last of a disk); the
  // rest is zeros, as it was never written.
  d->sound = result == LIBDEFLATE_SUCCESS || result == LIBDEFLATE_SHORT_OUTPUT;
  return d;
}

std::shared_ptr<const decoded_block> decode_block(const byte_source& source,
                                                  const extent& e) {
  // The block this thread read last, without the lock: a run of reads of
  // one block (a FAT's entries, a directory's) looks it up once.
  struct last_block {
    block_key key{};
    std::shared_ptr<const decoded_block> block;
  };
  thread_local last_block last;
  block_key key{};
  if (!identity_of(source.file, key)) {
    return inflate_block(source, e);  // not kept: its file is unknown
  }
  key.offset = e.offset;
  if (last.block != nullptr && last.key == key &&
      last.block->bytes.size() == e.stride) {
    return last.block;
  }
  decoded_cache& cache = decoded(key);
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    auto found = cache.where.find(key);
    if (found != cache.where.end() &&
        found->second->second->bytes.size() == e.stride) {
      cache.order.splice(cache.order.begin(), cache.order, found->second);
      last = {key, found->second->second};
      return last.block;
    }
  }
  std::shared_ptr<const decoded_block> d = inflate_block(source, e);
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    auto found = cache.where.find(key);
    if (found != cache.where.end()) {
      cache.bytes -= found->second->second->bytes.size();
      cache.order.erase(found->second);
      cache.where.erase(found);
    }
    cache.order.emplace_front(key, d);
    cache.where.emplace(key, cache.order.begin());
    cache.bytes += d->bytes.size();
    std::size_t share =
        decoded_block_budget.load(std::memory_order_relaxed) / cache_shards;
    while (cache.bytes > share && cache.order.size() > 1) {
      cache.bytes -= cache.order.back().second->bytes.size();
      cache.where.erase(cache.order.back().first);
      cache.order.pop_back();
    }
  }
  last = {key, d};
  return d;
}

// Reads want bytes of one extent, skip bytes into it; returns how many
// were read.
std::size_t read_extent(const byte_source& source, const extent& e,
                        std::uint64_t skip, unsigned char* out,
                        std::size_t want) {
  if (e.kind == fill_bytes) {
    std::memset(out, e.fill, want);
    return want;
  }
  if (e.kind == memory_bytes) {
    const std::vector<std::uint8_t>* memory = source.memory.get();
    std::uint64_t at = e.offset + skip;
    if (memory == nullptr || at >= memory->size()) {
      return 0;
    }
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(want, memory->size() - at));
    std::memcpy(out, memory->data() + at, n);
    return n;
  }
  if (e.kind == piece_bytes) {
    return source.pieces == nullptr || e.phase >= source.pieces->size()
               ? 0
               : read_bytes((*source.pieces)[e.phase], e.offset + skip, out,
                            want);
  }
  if (source.file == nullptr) {
    return 0;
  }
  if (e.kind == deflated_bytes) {
    std::shared_ptr<const decoded_block> d = decode_block(source, e);
    std::uint64_t at = e.phase + skip;
    if (!d->sound || at >= d->bytes.size()) {
      return 0;
    }
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(want, d->bytes.size() - at));
    std::memcpy(out, d->bytes.data() + at, n);
    return n;
  }
  if (e.kind == strided_bytes) {
    // Run by run: each read as a host range of its own.
    std::size_t got = 0;
    std::uint64_t at = e.phase + skip;
    while (got < want) {
      std::uint64_t in_run = at % e.run;
      std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(want - got, e.run - in_run));
      extent piece{e.offset + at / e.run * e.stride + in_run, n};
      std::size_t read = read_extent(source, piece, 0, out + got, n);
      got += read;
      at += read;
      if (read < n) {
        break;
      }
    }
    return got;
  }
  if (open_window != nullptr &&
      open_window->copy(source.file.get(), e.offset + skip, out, want)) {
    return want;
  }
  return read_host(source.file->fd, out, want, e.offset + skip);
}

}  // namespace

probe_window::probe_window(const byte_source& image) : saved_(open_window) {
  open_window = this;
  if (image.file == nullptr || image.file->fd < 0 ||
      image.extents.size() != 1 || image.extents[0].kind != host_bytes) {
    return;
  }
  file_ = image.file.get();
  const extent& e = image.extents[0];
  auto fill = [this](range& r, std::uint64_t offset, std::uint64_t length) {
    r.offset = offset;
    r.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(
        static_cast<std::size_t>(length));
    r.length = read_host(file_->fd, r.bytes.get(),
                         static_cast<std::size_t>(length), offset);
  };
  // A file small enough for both is read whole, once.
  if (e.length <= head_bytes + tail_bytes) {
    fill(head_, e.offset, e.length);
    return;
  }
  fill(head_, e.offset, head_bytes);
  fill(tail_, e.offset + e.length - tail_bytes, tail_bytes);
}

probe_window::~probe_window() {
  open_window = saved_;
}

bool probe_window::copy(const host_file* of, std::uint64_t offset, void* out,
                        std::size_t count) const {
  if (of != file_ || file_ == nullptr) {
    return false;
  }
  for (const range* r : {&head_, &tail_}) {
    if (offset >= r->offset && offset - r->offset <= r->length &&
        count <= r->length - (offset - r->offset)) {
      std::memcpy(out, r->bytes.get() + (offset - r->offset), count);
      return true;
    }
  }
  return false;
}

byte_source part_of(const byte_source& source,
                    const std::vector<extent>& parts) {
  byte_source part;
  part.file = source.file;
  part.memory = source.memory;
  part.nesting = source.nesting;
  part.pieces = source.pieces;
  for (const extent& p : parts) {
    if (p.kind == fill_bytes && p.length > 0) {
      if (!part.extents.empty() && part.extents.back().kind == fill_bytes &&
          part.extents.back().fill == p.fill) {
        part.extents.back().length += p.length;
      } else {
        part.extents.push_back(fill_extent(p.length, p.fill));
      }
      part.size += p.length;
      continue;
    }
    if ((p.kind == deflated_bytes || p.kind == piece_bytes) && p.length > 0) {
      // A block decoded from the host file, which the source is whole
      // (disk_builder::add_deflated).
      part.extents.push_back(p);
      part.size += p.length;
      continue;
    }
    if (p.offset >= source.size || p.length == 0) {
      break;
    }
    std::uint64_t length = std::min(p.length, source.size - p.offset);
    map_down(source, p.offset, length, part.extents);
    part.size += length;
    if (length < p.length) {
      break;
    }
  }
  // Few extents are scanned faster than searched.
  constexpr std::size_t searched_from = 8;
  if (part.extents.size() >= searched_from) {
    part.starts.reserve(part.extents.size());
    std::uint64_t start = 0;
    for (const extent& e : part.extents) {
      part.starts.push_back(start);
      start += e.length;
    }
  }
  return part;
}

std::size_t read_bytes(const byte_source& source, std::uint64_t offset,
                       void* buffer, std::size_t count) {
  if (offset >= source.size) {
    return 0;
  }
  count = static_cast<std::size_t>(
      std::min<std::uint64_t>(count, source.size - offset));
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  std::uint64_t start = 0;
  std::size_t i = extent_at(source, offset, start);
  for (; i < source.extents.size() && done < count; ++i) {
    const extent& e = source.extents[i];
    std::uint64_t skip = offset + done - start;
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(count - done, e.length - skip));
    std::size_t got = read_extent(source, e, skip, out + done, want);
    done += got;
    if (got < want) {
      return done;
    }
    start += e.length;
  }
  return done;
}

}  // namespace dosfs
