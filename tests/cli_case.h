#ifndef LINEMERGE_TESTS_CLI_CASE_H_
#define LINEMERGE_TESTS_CLI_CASE_H_

#include <optional>
#include <string>
#include <vector>

#include "tool_messages.h"
#include "tool_runner.h"

// One row of a table of command-line runs: how the built tool is started
// and everything it must show. Rows name their fields, and a field a row
// leaves out holds its default, which is checked all the same: a row
// without `err` expects nothing on standard error.
struct CliCase {
  // Why the row is there; shown, with the arguments or the script, when
  // the row fails.
  std::string name = {};
  // The tool's arguments, and its standard input: what is typed at the
  // prompts.
  std::vector<std::string> args = {};
  std::string typed = {};
  // When not empty, a /bin/sh script run instead, which starts the tool as
  // "$LINEMERGE" with the shell's own redirections and pipes; its standard
  // input is empty (see runScript).
  std::string script = {};
  // The exit status as the shell sees it (255 for the tool's -1).
  int status = 0;
  std::string out = {};
  std::string err = {};
  // A file in the run's directory and what it must hold afterwards; unset:
  // not checked. A file that is checked must exist, so an empty output is
  // told from none.
  std::string outputFile = "out.txt";
  std::optional<std::string> output = {};
};

// Runs `row` in `dir`, as runTool or runScript, and checks its exit status,
// standard output and error, and its output file where the row gives one.
void expectRun(const CliCase& row, const TempDir& dir);

// Checks that `actual` holds the bytes of `expected`. Long texts are told
// apart by their sizes and the first byte that differs, not printed whole.
void expectSameBytes(const std::string& actual, const std::string& expected);

#endif  // LINEMERGE_TESTS_CLI_CASE_H_
