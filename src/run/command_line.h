// Taking the command line apart: the disk parameter, the file specification
// and the options. Both parameters are passed on to the file-finder.
#pragma once

namespace qorl::run {

extern const char* disk_parameter;      // "" when none was given
extern const char* filespec_parameter;  // null when absent

// Forgets the parameters of an earlier parse.
void init_command_line();

// Scans argv for the two parameters, counts the options into run::options,
// and moves a lone file specification into the disk parameter's place.
// Ends the run with status 2 on a parameter error and with status 1 after
// the usage text for -? or an unknown option. Permutes argv.
void parse_command_line(int argc, char** argv);

void usage();

}  // namespace qorl::run
