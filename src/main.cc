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
  // The merge frees its large tables between passes: with a fixed mapping
  // threshold they go back to the system at once, instead of staying in
  // the heap, and with one heap for all threads freed memory is reused
  // wherever it is needed, so the peak memory stays what the merge holds.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  mallopt(M_ARENA_MAX, 1);
  PositionNote positionNote;
  const RunParameters parameters =
      readRunParameters(argc, argv, std::cin, std::cout, &positionNote);
  // The run itself is the same either way: every line passes unchanged.
  const std::string hint = positionHint(positionNote);
  if (!hint.empty()) std::cerr << "linemerge: " << hint << std::endl;
  return runMerge(parameters, std::cout, std::cerr);
}
