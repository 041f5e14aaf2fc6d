// The file-finder the end-to-end tests put first on PATH as "jex".
//
// It finds its instructions beside itself: a copy of this program sits in
// a test's bin directory as "jex", next to
//   jex.control  what to do, one step a line, done in order:
//                  copy       copy jex.listing to ./jexdup.tmp
//                  readonly   make ./jexdup.tmp read-only
//                  fifo       make ./jexdup.tmp a FIFO
//                  link PATH  make ./jexdup.tmp a symbolic link to PATH
//                  sleep MS   sleep MS milliseconds
//                  say TEXT   write TEXT and a line feed on stdout
//                  wait       make jex.waiting, then wait to be signalled
//                  kill SIG   end by signal SIG (its default action)
//                  exit N     end with status N
//                when the steps run out, it exits with status 0;
//   jex.listing  the bytes of the listing to copy.
// Before anything else it records its arguments (argv[0] left out) in
// jex.args, each followed by a zero byte, so an empty argument shows.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string own_directory() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    std::perror("fake jex: /proc/self/exe");
    std::exit(120);
  }
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fake jex: can't read %s\n", path.c_str());
    std::exit(121);
  }
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "fake jex: can't write %s\n", path.c_str());
    std::exit(122);
  }
}

// Copies through a small buffer: the finder may run under the memory limit
// a test sets on qorl, with a listing larger than the limit.
void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) {
    std::fprintf(stderr, "fake jex: can't copy %s\n", from.c_str());
    std::exit(122);
  }
  if (in.peek() != std::ifstream::traits_type::eof()) {
    out << in.rdbuf();
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "fake jex: can't write %s\n", to.c_str());
    std::exit(122);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string here = own_directory();
  std::string args;
  for (int i = 1; i < argc; ++i) {
    args += argv[i];
    args += '\0';
  }
  write_all(here + "/jex.args", args);

  std::istringstream steps(read_all(here + "/jex.control"));
  std::string line;
  while (std::getline(steps, line)) {
    std::string word = line.substr(0, line.find(' '));
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1)
                                                 : std::string();
    if (word == "copy") {
      ::unlink("jexdup.tmp");  // a listing left over may be read-only
      copy_file(here + "/jex.listing", "jexdup.tmp");
    } else if (word == "fifo") {
      ::unlink("jexdup.tmp");
      if (::mkfifo("jexdup.tmp", 0600) != 0) {
        std::perror("fake jex: mkfifo");
        std::exit(125);
      }
    } else if (word == "link") {
      ::unlink("jexdup.tmp");
      if (::symlink(rest.c_str(), "jexdup.tmp") != 0) {
        std::perror("fake jex: symlink");
        std::exit(125);
      }
    } else if (word == "sleep") {
      ::usleep(static_cast<useconds_t>(std::atoi(rest.c_str())) * 1000);
    } else if (word == "readonly") {
      ::chmod("jexdup.tmp", 0444);
    } else if (word == "say") {
      std::cout << rest << '\n' << std::flush;
    } else if (word == "wait") {
      write_all(here + "/jex.waiting", "");
      for (;;) {
        ::pause();
      }
    } else if (word == "kill") {
      int sig = std::atoi(rest.c_str());
      ::signal(sig, SIG_DFL);
      ::raise(sig);
      std::exit(123);
    } else if (word == "exit") {
      std::exit(std::atoi(rest.c_str()));
    } else if (!word.empty()) {
      std::fprintf(stderr, "fake jex: unknown step %s\n", line.c_str());
      std::exit(124);
    }
  }
  return 0;
}
