/*
 * Tells the fake finder what to do, and learns what it did, through files beside it in bin. The
 * control and listing files must be in place before the program runs; the other two are looked for
 * once it has been started.
 */
#include "support/fake_finder.h"

namespace test_support {

std::string install_fake_finder(const scratch_dir& dir,
                                const std::string& fake_binary,
                                const std::vector<std::string>& steps,
                                const std::string& listing) {
  if (!dir.exists("bin")) {
    dir.make_dir("bin");
  }
  dir.copy_in(fake_binary, "bin/jex");
  std::string control;
  for (const std::string& step : steps) {
    control += step + "\n";
  }
  dir.write_file("bin/jex.control", control);
  dir.write_file("bin/jex.listing", listing);
  return dir.path_of("bin");
}

std::optional<std::vector<std::string>> finder_args(const scratch_dir& dir) {
  if (!dir.exists("bin/jex.args")) {
    return std::nullopt;
  }
  std::string bytes = dir.read_file("bin/jex.args");
  std::vector<std::string> args;
  std::string::size_type start = 0;
  // Each argument ends in a zero byte, so empty ones survive: "a\0\0b\0" gives "a", "" and "b".
  for (std::string::size_type end;
       (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(bytes.substr(start, end - start));
  }
  return args;
}

bool finder_waiting(const scratch_dir& dir) {
  return dir.exists("bin/jex.waiting");
}

}  // namespace test_support
