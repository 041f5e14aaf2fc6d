// Opening a file by its DOS path, as a DOS program's fopen did.
#pragma once

namespace platform {

// Opens the file at a DOS path such as "C:\GAMES\DOOM.EXE" for reading.
// The drive letter finds a host directory through the drive table
// (drives.h); each backslash-separated component is looked up in its
// directory as find_dos_entry does (dos_lookup.h): its UTF-8 spelling
// first, else the one entry with the same DOS name. An empty component, "." or
// ".." is never followed, nor is a symbolic link, so a path can't leave its
// drive. Only a regular file opens; a FIFO or a device is never opened at all.
// Returns a descriptor (read only, close on exec) that the caller closes, or -1
// when the path does not resolve or the file can't be opened. Safe to call from
// several threads at once.
int open_dos_file(const char* dos_path);

}  // namespace platform
