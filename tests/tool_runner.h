#ifndef LINEMERGE_TESTS_TOOL_RUNNER_H_
#define LINEMERGE_TESTS_TOOL_RUNNER_H_

#include <string>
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
  std::string out;
  std::string err;
};

// Runs the built tool with `args` in directory `cwd`, in a new session with
// no controlling terminal (so the closing key wait returns at once), with
// `input` as its standard input.
ToolRun runTool(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& input = "");

#endif  // LINEMERGE_TESTS_TOOL_RUNNER_H_
