// Indexing the largest listing that fits, and address translation.
//
// BM_index_listing reads a listing of 120,000 files in 4,800 directories,
// built in memory and read through fmemopen, with the real listing reader
// and name list: every file gets a node and a record in the page store and
// is linked into the skip list. The names are DOS names as a full disk of
// the time has them: a few dozen that stand in nearly every program's
// directory (SETUP.EXE, INSTALL.BAT, ...) and many more that recur a few
// times each, so that the search often meets equal names and compares
// directories (and sizes, with -i). 120,000 files take about 980 of the 999
// pages, so this is about the largest listing that fits.
// Goal: well under 0.1 s per listing (under 800 ns per file).
//
// BM_translate translates random addresses in the pages the listing used;
// BM_walk_level_zero walks level 0 of that list, as the duplicate pass
// does. Goal: translation is a shift, a bound test, a table load and an
// addition, a few nanoseconds at most.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "index/name_list.h"
#include "listing/listing_format.h"
#include "listing/reader.h"
#include "run/start_run.h"
#include "run_state/run_state.h"
#include "store/page_table.h"

namespace {

using namespace qorl;

constexpr int listing_files = 120000;
constexpr int files_per_dir = 25;

// Names found in nearly every program's directory of a DOS disk.
const char* const common_names[] = {
    "SETUP.EXE",  "INSTALL.EXE",  "INSTALL.BAT",  "SETUP.INI",
    "UNINST.EXE", "LICENSE.TXT",  "ORDER.FRM",    "VENDOR.DOC",
    "HELP.HLP",   "CONFIG.SYS",   "AUTOEXEC.BAT", "COMMAND.COM",
    "MOUSE.COM",  "HIMEM.SYS",    "CTL3D.DLL",    "VBRUN300.DLL",
    "BWCC.DLL",   "COMMDLG.DLL",  "GO.BAT",       "RUN.BAT",
    "MAIN.EXE",   "DATA.DAT",     "SOUND.CFG",    "SETSOUND.EXE",
    "DOS4GW.EXE", "REGISTER.TXT", "HISTORY.TXT",  "WHATSNEW.TXT",
    "MANUAL.DOC", "CATALOG.EXE",  "README.TXT",   "FILE_ID.DIZ",
    "DESC.SDI",
};

const char* const stems[] = {"LEVEL", "MAP",  "PIC",  "SND",  "TUNE", "FONT",
                             "DATA",  "MOD",  "LIB",  "UTIL", "TEST", "PART",
                             "CHAP",  "DEMO", "TILE", "SPR"};
const char* const extensions[] = {"EXE", "COM", "DAT", "TXT", "DOC", "C",
                                  "H",   "OBJ", "BAK", "PAS", "ASM", "BAT",
                                  "INI", "CFG", "GIF", "PCX", "WAV", "VOC",
                                  "MID", "LIB", "ZIP", "ARJ"};
const char* const top_dirs[] = {"C:\\GAMES", "C:\\UTIL",     "C:\\APPS",
                                "D:\\GAMES", "D:\\PROJECTS", "D:\\ARCHIVE"};

void add_dir(std::string& bytes, const std::string& path) {
  bytes += static_cast<char>(path.size());
  bytes += path;
}

void add_file(std::string& bytes, const std::string& name, std::uint16_t time,
              std::uint16_t date, std::uint32_t size) {
  std::uint8_t fixed[listing_format::file_fixed_size];
  listing_format::put_le16(fixed, time);
  listing_format::put_le16(fixed + 2, date);
  listing_format::put_le32(fixed + 4, size);
  bytes += static_cast<char>(listing_format::file_flag | name.size());
  bytes.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
  bytes += name;
}

// The listing, made once: a directory record, then its files.
const std::string& bench_listing() {
  static const std::string listing = [] {
    std::mt19937 draw(1993);
    std::uniform_int_distribution<int> pool(0, 29999), common(0, 99),
        pick_common(0, std::size(common_names) - 1), pick_stem(0, 15),
        pick_ext(0, std::size(extensions) - 1),
        pick_top(0, std::size(top_dirs) - 1);
    std::lognormal_distribution<double> size(9.0, 2.0);
    std::string bytes;
    for (int k = 0; k < listing_files; ++k) {
      if (k % files_per_dir == 0) {
        int dir = k / files_per_dir;
        add_dir(bytes, std::string(top_dirs[pick_top(draw)]) + "\\PROG" +
                           std::to_string(dir % 997) + "\\SUB" +
                           std::to_string(dir));
      }
      std::string name;
      if (common(draw) < 20) {
        name = common_names[pick_common(draw)];
      } else {
        // One of 30,000 names, drawn with replacement: most recur a few
        // times across the disk.
        int n = pool(draw);
        name = std::string(stems[n % 16]) + std::to_string(n / 16 % 1000) +
               "." + extensions[n / 16 / 1000 % std::size(extensions)];
      }
      auto time = static_cast<std::uint16_t>(draw());
      auto date = static_cast<std::uint16_t>(
          (8 + draw() % 20) << 9 | (1 + draw() % 12) << 5 | (1 + draw() % 28));
      add_file(bytes, name, time, date,
               static_cast<std::uint32_t>(size(draw)) % 2000000000);
    }
    return bytes;
  }();
  return listing;
}

// Reads the listing into the name list of the run started.
void index_bench_listing() {
  std::string& bytes = const_cast<std::string&>(bench_listing());
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (file == nullptr) {
    std::abort();
  }
  listing::read_listing(file);
  std::fclose(file);
}

// A fresh run with the -i count given; its levels are drawn as in every
// run.
void start_run(unsigned i_count) {
  run::start_run({.i = i_count});
}

void BM_index_listing(benchmark::State& state) {
  auto i_count = static_cast<unsigned>(state.range(0));
  bench_listing();
  for (auto _ : state) {
    state.PauseTiming();
    start_run(i_count);
    state.ResumeTiming();
    index_bench_listing();
  }
  std::uint32_t indexed =
      run_state::stats.file_count - run_state::stats.ignored_count;
  state.counters["files"] = run_state::stats.file_count;
  state.counters["indexed"] = indexed;
  state.counters["pages"] = store::page_count;
  state.counters["per_file"] = benchmark::Counter(
      static_cast<double>(indexed) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_index_listing)
    ->ArgName("i")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_translate(benchmark::State& state) {
  start_run(0);
  index_bench_listing();
  std::mt19937 draw(7);
  std::vector<store::vaddr> addresses(1 << 16);
  for (store::vaddr& a : addresses) {
    a = store::make_vaddr(1 + draw() % store::page_count,
                          draw() % store::page_size);
  }
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(*store::translate(addresses[k]));
    k = (k + 1) & (addresses.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_translate);

void BM_walk_level_zero(benchmark::State& state) {
  start_run(0);
  index_bench_listing();
  std::uint32_t nodes = 0;
  for (auto _ : state) {
    nodes = 0;
    store::vaddr v = index::node_at(index::list_head)->forward[0];
    while (v != 0) {
      const index::name_node* node = index::node_at(v);
      benchmark::DoNotOptimize(node->name[0]);
      v = node->forward[0];
      ++nodes;
    }
  }
  state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_walk_level_zero)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
