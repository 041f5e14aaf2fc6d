#include "jex/run.h"

int main(int argc, char** argv) {
  return jex::run(argc, argv);
}
