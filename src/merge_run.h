#ifndef LINEMERGE_MERGE_RUN_H_
#define LINEMERGE_MERGE_RUN_H_

#include <ostream>

#include "exit_status.h"
#include "run_parameters.h"

// One whole run: opens the three files, merges, shows the closing message
// ("Finished.", or a failure message), waits for a key on the terminal and
// returns the exit status. `standardOutput` and `errors` must be the
// program's standard output and standard error (descriptors 1 and 2).
// Each failure is described on `errors` as "linemerge: PATH: reason".
//
// The closing message goes to `standardOutput`, except when the output
// path names standard output itself (/dev/stdout, or the file or pipe it
// was redirected to): then the merged lines are written through standard
// output as the shell opened it, and the message goes to `errors`. A
// message that cannot be written fails the run, and is described on
// `errors` when it was meant for standard output.
//
// The output file is created or emptied even when an input file then fails
// to open, except when it is the input or the append file itself: then
// nothing is opened for writing and the run fails before any data is
// touched.
ExitStatus runMerge(const RunParameters& parameters,
                    std::ostream& standardOutput, std::ostream& errors);

#endif  // LINEMERGE_MERGE_RUN_H_
