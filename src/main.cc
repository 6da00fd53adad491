#include <malloc.h>
#include <signal.h>

#include <iostream>
#include <string>

#include "exit_status.h"
#include "merge_run.h"
#include "run_parameters.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
  if (!openClosedStandardDescriptors()) return kExitFailure;
  // A closed pipe or an exceeded file size limit must fail a write with an
  // error that the run reports, not end the process silently.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // The merge frees its large tables after each pass and makes them again
  // for the next. They stay in the heap, neither unmapped nor trimmed, so
  // that the next pass reuses their pages instead of faulting in fresh
  // ones (about 2 us a page on a VM; half the system time of a run of six
  // passes). With one heap for all threads, freed memory is reused
  // wherever it is needed, so the peak memory stays about what the merge
  // holds: 1 to 10 MB more than when every table went back at once,
  // measured on every benchmark workload. Only blocks larger than any
  // table, such as a buffer grown for a very long line, are mapped and go
  // back when freed.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_ARENA_MAX, 1);
  PositionNote positionNote;
  const RunParameters parameters =
      readRunParameters(argc, argv, std::cin, std::cout, &positionNote);
  // The run itself is the same either way: every line passes unchanged.
  const std::string hint = positionHint(positionNote);
  if (!hint.empty()) std::cerr << "linemerge: " << hint << std::endl;
  return runMerge(parameters, std::cout, std::cerr);
}
