#ifndef LINEMERGE_TESTS_TOOL_RUNNER_H_
#define LINEMERGE_TESTS_TOOL_RUNNER_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

struct ToolRun {
  int status = -1;  // Exit status as the shell sees it, or -1 if killed.
  int signal = 0;   // The signal that ended the tool, if one did.
  std::string out;
  std::string err;
};

// How the tool is started, besides its arguments.
struct ToolSetup {
  // The limit on the size of any file the tool writes (RLIMIT_FSIZE), in
  // bytes; negative for none. SIGXFSZ is left at its default action, so the
  // tool must ignore it itself.
  long fileSizeLimit = -1;
};

// Runs the built tool with `args` in directory `cwd`, in a new session with
// no controlling terminal (so the closing key wait returns at once), with
// `input` as its standard input.
ToolRun runTool(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& input = "",
                const ToolSetup& setup = ToolSetup());

// Runs `script` with /bin/sh in directory `cwd`, like runTool: in a new
// session with no controlling terminal, with empty standard input, its
// standard output and error collected. $LINEMERGE names the built tool, so
// that the script can start it with the shell's own redirections and pipes.
ToolRun runScript(const std::string& script, const std::string& cwd);

// The built tool running in the background, like runTool, with a pipe as
// its standard input that the test writes to while it runs. Killed when the
// object goes, if still running.
class RunningTool {
 public:
  RunningTool(const std::vector<std::string>& args, const std::string& cwd);
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // Writes all of `bytes` to the tool's standard input; false on failure
  // (the tool no longer reads, say).
  bool writeInput(std::string_view bytes);
  // Ends the tool's standard input.
  void closeInput();
  // Closes its standard input and waits for the tool to end.
  ToolRun wait();

 private:
  TempDir io_;
  pid_t child_ = -1;
  int input_ = -1;
};

#endif  // LINEMERGE_TESTS_TOOL_RUNNER_H_
