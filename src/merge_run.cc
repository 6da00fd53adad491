#include "merge_run.h"

#include <memory>
#include <string>

#include "file_io.h"
#include "merge.h"
#include "terminal.h"

namespace {

constexpr char kOpenFailed[] = "At least one file open error.";
constexpr char kReadWriteFailed[] = "At least one file read or write error.";
constexpr char kFinished[] = "Finished.";

void describe(std::ostream& errors, const std::string& path,
              const std::string& reason) {
  errors << "linemerge: " << path << ": " << reason << std::endl;
}

ExitStatus finish(std::ostream& console, const char* message, bool lineEnd,
                  ExitStatus status) {
  console << message;
  if (lineEnd) console << '\n';
  console.flush();
  waitForKey();
  return status;
}

}  // namespace

ExitStatus runMerge(const RunParameters& parameters, std::ostream& console,
                    std::ostream& errors) {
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
  } else if (!output.open(parameters.outputPath, &reason)) {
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
    return finish(console, kOpenFailed, true, kExitFailure);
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
    return finish(console, kReadWriteFailed, true, kExitFailure);
  }
  return finish(console, kFinished, false, kExitSuccess);
}
