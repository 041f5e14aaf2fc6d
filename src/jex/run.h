// The run of jex: the command line, the drive table, the searches, the
// listing, and what was passed over.
#pragma once

namespace jex {

// Runs jex with its command line; returns 0 at a normal end. Every other end
// goes through fatal (fatal.h).
int run(int argc, char** argv);

}  // namespace jex
