// Opening a file by its DOS path, as a DOS program's fopen did.
#pragma once

#include <cstdio>

namespace platform {

// Opens the file at a DOS path such as "C:\GAMES\DOOM.EXE" for reading in
// binary mode. The drive letter finds a host directory through the drive
// table (drives.h); each backslash-separated component is looked up in its
// directory, the exact name first, else the one entry equal to it ignoring
// ASCII case. An empty component, "." or ".." is never followed, so a path
// can't leave its drive. Only a regular file opens. Returns null when the
// path does not resolve or the file can't be opened.
std::FILE* open_dos_file(const char* dos_path);

}  // namespace platform
