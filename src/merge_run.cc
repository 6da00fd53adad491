#include "merge_run.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "file_io.h"
#include "merge_engine.h"
#include "quoting.h"
#include "standard_descriptors.h"
#include "terminal.h"

namespace {

constexpr char kOpenFailed[] = "At least one file open error.";
constexpr char kReadWriteFailed[] = "At least one file read or write error.";
constexpr char kFinished[] = "Finished.";

// Whether a closing message ends its line.
constexpr bool kEndLine = true;
constexpr bool kLeaveLineOpen = false;

// Where the closing message goes, and where failures are described.
struct Console {
  // Standard output, or standard error when the merged lines themselves go
  // to standard output, so that they stay clean.
  std::ostream& messages;
  std::ostream& errors;
  // The descriptor `messages` writes to.
  int messagesDescriptor;
};

// Where the merged lines go.
enum class OutputTarget { kNamedFile, kStandardOutput };

// Writes "linemerge: PATH: reason", the path quoted when the shell would
// need it, so that an empty or odd name shows as what it is.
void describe(std::ostream& errors, const std::string& path,
              const std::string& reason) {
  errors << "linemerge: " << quotedName(path) << ": " << reason << std::endl;
}

// Opens the output: the named file, created or emptied, or standard output
// as it is.
bool openOutput(const std::string& path, OutputTarget target,
                OutputFile* output, std::string* error) {
  if (target == OutputTarget::kStandardOutput) {
    return output->openStandardOutput(error);
  }
  return output->open(path, error);
}

// Writes `message` to `stream` and flushes it; false with the reason in
// *error when it could not be written (a full disk, a closed standard
// output).
bool showMessage(std::ostream& stream, const char* message, bool lineEnd,
                 std::string* error) {
  // A prompt that failed before must not keep this write from being tried.
  stream.clear();
  errno = 0;
  stream << message;
  if (lineEnd) stream << '\n';
  stream.flush();
  if (stream) return true;
  *error = errno != 0 ? std::strerror(errno) : "write error";
  return false;
}

// Shows the closing message, waits for a key and returns `status`; or
// kExitFailure when the message could not be shown, which is described
// on standard error when the message was meant for standard output.
ExitStatus finish(const Console& console, const char* message, bool lineEnd,
                  ExitStatus status) {
  std::string reason;
  if (!showMessage(console.messages, message, lineEnd, &reason)) {
    if (&console.messages != &console.errors) {
      console.errors << "linemerge: standard output: " << reason << std::endl;
    }
    status = kExitFailure;
  }
  // A message left without a line end on the terminal would have the
  // shell's prompt follow it on the same line.
  const bool lineLeftOpen = !lineEnd && isatty(console.messagesDescriptor) == 1;
  waitForKey(lineLeftOpen ? AfterKey::kEndLine : AfterKey::kNothing);
  return status;
}

}  // namespace

ExitStatus runMerge(const RunParameters& parameters,
                    std::ostream& standardOutput, std::ostream& errors) {
  const OutputTarget target = namesStandardOutput(parameters.outputPath)
                                  ? OutputTarget::kStandardOutput
                                  : OutputTarget::kNamedFile;
  const Console console = target == OutputTarget::kStandardOutput
                              ? Console{errors, errors, STDERR_FILENO}
                              : Console{standardOutput, errors, STDOUT_FILENO};
  InputFile input;
  InputFile append;
  OutputFile output;
  std::string reason;
  bool opened = true;
  if (!input.open(parameters.inputPath, &reason)) {
    describe(errors, parameters.inputPath, reason);
    opened = false;
  }
  if (!append.open(parameters.appendPath, &reason)) {
    describe(errors, parameters.appendPath, reason);
    opened = false;
  }
  // Emptying the output must never destroy an input: compare identities
  // before the output is opened (links and other spellings count).
  const FileIdentity outputIdentity =
      regularFileIdentity(parameters.outputPath);
  const FileIdentity inputIdentity =
      input.isOpen() ? input.identity()
                     : regularFileIdentity(parameters.inputPath);
  const FileIdentity appendIdentity =
      append.isOpen() ? append.identity()
                      : regularFileIdentity(parameters.appendPath);
  if (outputIdentity.sameAs(inputIdentity)) {
    describe(errors, parameters.outputPath, "is the input file");
    opened = false;
  } else if (outputIdentity.sameAs(appendIdentity)) {
    describe(errors, parameters.outputPath, "is the append file");
    opened = false;
  } else if (!openOutput(parameters.outputPath, target, &output, &reason)) {
    describe(errors, parameters.outputPath, reason);
    opened = false;
  }
  // One pipe cannot be read as two files.
  if (opened && inputIdentity.sameAs(appendIdentity) &&
      !inputIdentity.regular) {
    describe(errors, parameters.appendPath,
             "is the same pipe as the input file");
    opened = false;
  }
  if (!opened) {
    // An output that was opened is emptied now, not after the key wait.
    std::string ignored;
    output.close(&ignored);
    return finish(console, kOpenFailed, kEndLine, kExitFailure);
  }

  // A regular file is read where it is; a pipe's bytes that must be read
  // again go to temporary files.
  TempSpool appendSpool;
  AppendSource appendSource = append.isRegular()
                                  ? AppendSource(&append)
                                  : AppendSource(&append, &appendSpool);
  TempSpool inputSpool;
  MergeInput mergeInput;
  mergeInput.stream = &input;
  mergeInput.file = input.isRegular() ? &input : nullptr;
  mergeInput.spool = &inputSpool;
  const MergeResult result =
      mergeAll(mergeInput, parameters.keywordPosition, &appendSource, &output);
  bool closed = output.close(&reason);
  switch (result.failure) {
    case MergeResult::Failure::kNone:
      if (!closed) describe(errors, parameters.outputPath, reason);
      break;
    case MergeResult::Failure::kInput:
      describe(errors, parameters.inputPath, result.reason);
      break;
    case MergeResult::Failure::kAppend:
      describe(errors, parameters.appendPath, result.reason);
      break;
    case MergeResult::Failure::kOutput:
      describe(errors, parameters.outputPath, result.reason);
      break;
    case MergeResult::Failure::kMemory:
      errors << "linemerge: " << result.reason << std::endl;
      break;
  }
  if (result.failure != MergeResult::Failure::kNone || !closed) {
    return finish(console, kReadWriteFailed, kEndLine, kExitFailure);
  }
  return finish(console, kFinished, kLeaveLineOpen, kExitSuccess);
}
