#ifndef LINEMERGE_TERMINAL_H_
#define LINEMERGE_TERMINAL_H_

// What the key wait does on the terminal after the key press.
enum class AfterKey {
  kNothing,
  // Ends the line, for a closing message shown there without a line end,
  // so that the shell's prompt starts on a line of its own.
  kEndLine,
};

// Waits for one key press on the controlling terminal, without echo, and
// discards it: all the bytes the key sent (an arrow's or a function key's
// escape sequence, a UTF-8 character), so that none is left for the shell.
// Any key ends the wait, Ctrl-C included. Reads the terminal itself, never
// standard input, so it waits even when standard input is redirected.
//
// Returns at once when the process has no controlling terminal, or is not
// in the terminal's foreground process group (a background job): it then
// touches nothing on the terminal. While it waits, nothing it does on the
// terminal can stop the process, even when the job is moved to the
// background; the key read then fails and the wait ends.
//
// The terminal's settings are restored afterwards, and also when SIGTERM,
// SIGHUP, SIGINT or SIGQUIT arrives during the wait (the signal then ends
// the process as usual). Installs signal handlers for the wait only; call
// it from the main thread with no other thread using the terminal.
void waitForKey(AfterKey afterKey);

#endif  // LINEMERGE_TERMINAL_H_
