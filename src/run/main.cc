/*
 * Hands the arguments to run_main, whose result becomes the exit status.
 */
#include "run/run.h"

int main(int argc, char** argv) {
  return qorl::run::run_main(argc, argv);
}
