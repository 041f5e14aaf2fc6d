// The error stream sent to a temporary file while a captured_stderr lives,
// and put back when it goes; for unit tests of what a program draws there.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace test_support {

class captured_stderr {
 public:
  captured_stderr() {
    std::fflush(stderr);
    saved_fd_ = dup(STDERR_FILENO);
    file_ = std::tmpfile();
    if (file_ != nullptr) {
      dup2(fileno(file_), STDERR_FILENO);
    }
  }
  ~captured_stderr() {
    std::fflush(stderr);
    dup2(saved_fd_, STDERR_FILENO);
    close(saved_fd_);
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  captured_stderr(const captured_stderr&) = delete;
  captured_stderr& operator=(const captured_stderr&) = delete;

  // Everything written to the error stream since the capture began.
  std::string text() {
    std::fflush(stderr);
    std::string bytes;
    if (file_ == nullptr) {
      return bytes;
    }
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      bytes += static_cast<char>(c);
    }
    return bytes;
  }

 private:
  int saved_fd_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace test_support
