/*
 * Starts the built tool, or /bin/sh for scripts, in a forked child in a new session. Its standard
 * output and error go to files in a private TempDir; the code then waits for the child and reads
 * those files into a ToolRun. runTool feeds a file as standard input, runScript feeds /dev/null,
 * and RunningTool feeds a pipe. In each case the parent closes its copy of the input after the
 * fork and only then waits.
 */
#include "tool_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "linemerge-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so `pattern` then names the created directory.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened inserts no characters, so the result is an empty string, which
  // the tests rely on for files never created.
  text << file.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

namespace {

// Starts `program` with `args` in a child process, in a new session in
// `cwd`, with `inputFd` as its standard input and its standard output and
// error going to the files "stdout" and "stderr" in `io`.
pid_t startProgram(const char* program, const std::vector<std::string>& args,
                   const std::string& cwd, int inputFd, const TempDir& io,
                   const ToolSetup& setup) {
  const std::string outPath = io.file("stdout");
  const std::string errPath = io.file("stderr");
  const pid_t child = fork();
  // The parent returns here with the child's pid; everything below runs only in the child.
  if (child != 0) return child;
  setsid();
  // The signal disposition is reset because RunningTool sets SIGPIPE to ignored in the test
  // process, and an ignored signal would stay ignored across exec.
  signal(SIGPIPE, SIG_DFL);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Any failed setup step ends the child with 127 before exec, which finishTool reports as the
  // exit status.
  if (inputFd < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
  if (setup.fileSizeLimit >= 0) {
    const rlim_t limit = static_cast<rlim_t>(setup.fileSizeLimit);
    // The soft and hard limits are set to the same value, so the tool cannot raise the soft one.
    const struct rlimit fileSize = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(127);
  }
  // dup2 gives descriptors 0 to 2 without close-on-exec, so they survive the exec even though
  // `inputFd` itself is opened with O_CLOEXEC.
  dup2(inputFd, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program, argv.data());
  _exit(127);
}

pid_t startTool(const std::vector<std::string>& args, const std::string& cwd,
                int inputFd, const TempDir& io, const ToolSetup& setup) {
  return startProgram(LINEMERGE_EXE, args, cwd, inputFd, io, setup);
}

// Waits for `child` to end and collects what it showed.
ToolRun finishTool(pid_t child, const TempDir& io) {
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ToolRun run;
  // A child ended by a signal reports status -1, with the signal in run.signal.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  run.out = readFile(io.file("stdout"));
  run.err = readFile(io.file("stderr"));
  return run;
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& input, const ToolSetup& setup) {
  TempDir io;
  const std::string inPath = io.file("stdin");
  writeFile(inPath, input);
  const int in = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  const pid_t child = startTool(args, cwd, in, io, setup);
  if (in >= 0) close(in);
  return finishTool(child, io);
}

ToolRun runScript(const std::string& script, const std::string& cwd) {
  TempDir io;
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The variable is set in the test process so the forked shell inherits it, letting the script
  // expand "$LINEMERGE".
  setenv("LINEMERGE", LINEMERGE_EXE, 1);
  const pid_t child =
      startProgram("/bin/sh", {"-c", script}, cwd, in, io, ToolSetup());
  if (in >= 0) close(in);
  return finishTool(child, io);
}

RunningTool::RunningTool(const std::vector<std::string>& args,
                         const std::string& cwd) {
  // A write after the tool ended must fail, not end the test.
  signal(SIGPIPE, SIG_IGN);
  int ends[2] = {-1, -1};
  // O_CLOEXEC keeps the write end from passing into the tool, so closing it here is what lets the
  // tool see the end of its input.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  child_ = startTool(args, cwd, ends[0], io_, ToolSetup());
  close(ends[0]);
  input_ = ends[1];
}

RunningTool::~RunningTool() {
  closeInput();
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
}

bool RunningTool::writeInput(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(input_, bytes.data(), bytes.size());
    // An interrupted write is retried, and a partial write loops on the remaining bytes.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

void RunningTool::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

ToolRun RunningTool::wait() {
  // Input is closed before waiting, so a tool still reading its standard input sees the end of it
  // instead of blocking the wait forever.
  closeInput();
  const ToolRun run = finishTool(child_, io_);
  // Resetting child_ keeps the destructor from killing or waiting for a process already collected.
  child_ = -1;
  return run;
}
