#ifndef LINEMERGE_STANDARD_DESCRIPTORS_H_
#define LINEMERGE_STANDARD_DESCRIPTORS_H_

// Makes sure that descriptors 0, 1 and 2 are open: each one that is closed
// gets /dev/null. Otherwise the next file the program opens would take its
// number, and what the program writes to standard output or standard error
// (the closing message, a description of a failure) would land in that
// file. /dev/null is opened read-only, so that a write to a standard output
// or error that was closed still fails as it would have (EBADF) and the
// program can report it. Returns false when /dev/null cannot be opened.
// Call it first in main, before any file is opened or a thread started.
bool openClosedStandardDescriptors();

#endif  // LINEMERGE_STANDARD_DESCRIPTORS_H_
