/*
 * Checks rows of command-line tables against a run of the built tool. expectRun traces the row as
 * describe renders it, starts it through runScript when it has a script and through runTool with
 * its typed input otherwise, then compares signal, status, both streams and the optional output
 * file. expectSameBytes prints both texts when each fits kPrintableBytes; otherwise it reports the
 * sizes and the first differing offset.
 */
#include "cli_case.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Texts up to this size are printed whole when they differ.
constexpr size_t kPrintableBytes = 2000;

// The row as a reader finds it in the table.
std::string describe(const CliCase& row) {
  std::string text = row.name.empty() ? "" : row.name + "\n";
  // A script row shows only its script, since expectRun ignores its args and typed input.
  if (!row.script.empty()) return text + "script: " + row.script;
  text += "args:";
  for (const std::string& arg : row.args) text += " [" + arg + "]";
  if (!row.typed.empty()) text += "\ntyped: [" + row.typed + "]";
  return text;
}

}  // namespace

void expectSameBytes(const std::string& actual, const std::string& expected) {
  if (actual.size() <= kPrintableBytes && expected.size() <= kPrintableBytes) {
    EXPECT_EQ(actual, expected);
    return;
  }
  if (actual == expected) return;
  // With both ranges given, mismatch stops at the shorter end: for 3000 identical bytes against
  // 3001, the reported offset is 3000.
  const auto difference = std::mismatch(actual.begin(), actual.end(),
                                        expected.begin(), expected.end());
  ADD_FAILURE() << actual.size() << " bytes where " << expected.size()
                << " were expected; the first difference at byte "
                << (difference.first - actual.begin());
}

void expectRun(const CliCase& row, const TempDir& dir) {
  SCOPED_TRACE(describe(row));
  const ToolRun run = row.script.empty()
                          ? runTool(row.args, dir.path(), row.typed)
                          : runScript(row.script, dir.path());
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, row.status);
  EXPECT_EQ(run.out, row.out);
  EXPECT_EQ(run.err, row.err);
  if (row.output) {
    EXPECT_TRUE(fileExists(dir.file(row.outputFile)))
        << row.outputFile << " does not exist";
    expectSameBytes(readFile(dir.file(row.outputFile)), *row.output);
  }
}
