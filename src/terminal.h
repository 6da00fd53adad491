#ifndef LINEMERGE_TERMINAL_H_
#define LINEMERGE_TERMINAL_H_

// Waits for one key press on the controlling terminal, without echo, and
// discards it. Any key ends the wait, Ctrl-C included. Reads the terminal
// itself, never standard input, so it waits even when standard input is
// redirected; returns at once when the process has no controlling terminal.
// The terminal's settings are restored afterwards, and also when SIGTERM,
// SIGHUP, SIGINT or SIGQUIT arrives during the wait (the signal then ends
// the process as usual).
void waitForKey();

#endif  // LINEMERGE_TERMINAL_H_
