#include <signal.h>

#include <iostream>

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
  const RunParameters parameters =
      readRunParameters(argc, argv, std::cin, std::cout);
  return runMerge(parameters, std::cout, std::cerr);
}
