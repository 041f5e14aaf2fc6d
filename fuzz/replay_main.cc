// Replays inputs through a fuzz target without libFuzzer. Each argument is
// a file, or a directory whose files are replayed in name order. Built with
// the normal compiler and run by CTest over the seed corpora, so that every
// harness keeps compiling and every seed, the regression cases included,
// keeps passing its target's checks (under the sanitizers too, in that
// build). A failed check aborts; no input at all is a failure too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs_of(const char* argument) {
  std::filesystem::path path = std::filesystem::absolute(argument);
  if (!std::filesystem::is_directory(path)) {
    return {path};
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  // The harness points stdout and stderr at memory; keep the real ones.
  std::FILE* out = stdout;
  std::FILE* err = stderr;

  // Paths are made absolute first: the harness moves to its own directory.
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> more = inputs_of(argv[i]);
    inputs.insert(inputs.end(), more.begin(), more.end());
  }
  if (inputs.empty()) {
    std::fprintf(err, "%s: no inputs to replay\n", argv[0]);
    return 1;
  }
  for (const auto& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(err, "%s: can't read %s\n", argv[0], path.c_str());
      return 1;
    }
    std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                            std::istreambuf_iterator<char>()};
    std::fprintf(err, "replaying %s\n", path.c_str());
    std::fflush(err);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           bytes.size());
  }
  std::fprintf(out, "replayed %zu inputs\n", inputs.size());
  return 0;
}
