#ifndef LINEMERGE_MERGE_RUN_H_
#define LINEMERGE_MERGE_RUN_H_

#include <ostream>

#include "exit_status.h"
#include "run_parameters.h"

// One whole run: opens the three files, merges, shows the closing message
// on `console` ("Finished.", or a failure message), waits for a key on the
// terminal and returns the exit status. Each failure is also described on
// `errors` as "linemerge: PATH: reason".
//
// The output file is created or emptied even when an input file then fails
// to open, except when it is the input or the append file itself: then
// nothing is opened for writing and the run fails before any data is
// touched.
ExitStatus runMerge(const RunParameters& parameters, std::ostream& console,
                    std::ostream& errors);

#endif  // LINEMERGE_MERGE_RUN_H_
