#ifndef LINEMERGE_EXIT_STATUS_H_
#define LINEMERGE_EXIT_STATUS_H_

// The process exit statuses, the only place they are defined. -1 shows as
// 255 in the shell.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = -1,
};

#endif  // LINEMERGE_EXIT_STATUS_H_
