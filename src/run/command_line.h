// Taking the command line apart: the disk parameter, the file specification
// and the options. Both parameters are passed on to the file-finder.
#pragma once

namespace qorl::run {

// After parse_command_line, the two parameters as the file-finder gets
// them. Without a disk parameter, the file specification (or "" when there
// is none either) takes its place and filespec_parameter is null, which
// ends the file-finder's argument list. With one, filespec_parameter is
// the file specification, or "" when none was given.
extern const char* disk_parameter;
extern const char* filespec_parameter;

// Forgets the parameters of an earlier parse.
void init_command_line();

// First takes the long options out of argv, up to a lone "--": --help
// (the usage text and the long options) and --version end the run with
// status 0. Then scans the rest for the two parameters, counts the options
// into run_state::options, and moves a lone file specification into the
// disk parameter's place. Ends the run with status 2 on a parameter error
// and with status 1 after the usage text for -? or an unknown option.
// Permutes argv.
void parse_command_line(int argc, char** argv);

void usage();

}  // namespace qorl::run
