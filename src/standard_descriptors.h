#ifndef LINEMERGE_STANDARD_DESCRIPTORS_H_
#define LINEMERGE_STANDARD_DESCRIPTORS_H_

#include <string>

// Makes sure that descriptors 0, 1 and 2 are open: each one that is closed
// gets /dev/null. Otherwise the next file the program opens would take its
// number, and what the program writes to standard output or standard error
// (the closing message, a description of a failure) would land in that
// file. /dev/null is opened read-only, so that a write to a standard output
// or error that was closed still fails as it would have (EBADF) and the
// program can report it. Returns false when /dev/null cannot be opened.
// Call it first in main, before any file is opened or a thread started.
bool openClosedStandardDescriptors();

// Whether `path` names what standard output refers to, and standard output
// is open for writing: /dev/stdout, /dev/fd/1, the name of the file it was
// redirected to, or a pipe's /proc entry. The same file, pipe or device
// counts (device and inode); a link is followed. Costs two stat calls.
bool namesStandardOutput(const std::string& path);

#endif  // LINEMERGE_STANDARD_DESCRIPTORS_H_
