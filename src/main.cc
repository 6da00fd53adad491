#include <signal.h>

#include <iostream>
#include <string>

#include "exit_status.h"
#include "heap_memory.h"
#include "merge_run.h"
#include "run_parameters.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
  if (!openClosedStandardDescriptors()) return kExitFailure;
  // A closed pipe or an exceeded file size limit must fail a write with an
  // error that the run reports, not end the process silently.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  configureHeap();
  PositionNote positionNote;
  const RunParameters parameters =
      readRunParameters(argc, argv, std::cin, std::cout, &positionNote);
  // The run itself is the same either way: every line passes unchanged.
  const std::string hint = positionHint(positionNote);
  if (!hint.empty()) std::cerr << "linemerge: " << hint << std::endl;
  return runMerge(parameters, std::cout, std::cerr);
}
