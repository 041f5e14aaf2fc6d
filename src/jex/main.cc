#include <unistd.h>

#include <new>

#include "jex/fatal.h"
#include "jex/run.h"

namespace {

// Memory refused while the static objects are built, before main: there
// is no temporary file yet, and nothing else to undo.
[[noreturn]] void out_of_memory_at_start() {
  static constexpr char message[] = "jex: out of memory\n";
  ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
  (void)written;  // nothing more to do if the message can't be written
  _exit(jex::exit_out_of_memory);
}

// Built before every other static object of the program (101 is the first
// priority a program may use), so that one that can't have its memory
// ends the run with the message rather than by an exception that, with
// no memory, can't even be thrown.
struct new_handler_first {
  new_handler_first() { std::set_new_handler(out_of_memory_at_start); }
};
new_handler_first handler_first __attribute__((init_priority(101)));

}  // namespace

int main(int argc, char** argv) {
  return jex::run(argc, argv);
}
