#include "merge_run.h"

#include <memory>
#include <string>

#include "file_io.h"
#include "merge.h"
#include "quoting.h"
#include "scan_search.h"
#include "terminal.h"

namespace {

constexpr char kOpenFailed[] = "At least one file open error.";
constexpr char kReadWriteFailed[] = "At least one file read or write error.";
constexpr char kFinished[] = "Finished.";

// Writes "linemerge: PATH: reason", the path quoted when the shell would
// need it, so that an empty or odd name shows as what it is.
void describe(std::ostream& errors, const std::string& path,
              const std::string& reason) {
  errors << "linemerge: " << quotedName(path) << ": " << reason << std::endl;
}

// Reads the rest of `file` into *text.
bool readAll(InputFile* file, std::string* text, std::string* error) {
  char block[1 << 16];
  for (;;) {
    const long count = file->read(block, sizeof block, error);
    if (count < 0) return false;
    if (count == 0) return true;
    text->append(block, static_cast<size_t>(count));
  }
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
  if (!opened) {
    return finish(console, kOpenFailed, true, kExitFailure);
  }

  // The append file is read again for each batch of new keywords; a pipe
  // can be read only once, so its bytes are kept.
  std::unique_ptr<MemoryBytes> keptAppend;
  if (!append.isRegular()) {
    std::string appendText;
    if (!readAll(&append, &appendText, &reason)) {
      describe(errors, parameters.appendPath, reason);
      return finish(console, kReadWriteFailed, true, kExitFailure);
    }
    keptAppend = std::make_unique<MemoryBytes>(std::move(appendText));
  }
  ScanSearch search(keptAppend ? static_cast<SeekableSource*>(keptAppend.get())
                               : &append);

  const MergeResult result =
      mergeAll(&input, parameters.keywordPosition, &search, &output);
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
  }
  if (result.failure != MergeResult::Failure::kNone || !closed) {
    return finish(console, kReadWriteFailed, true, kExitFailure);
  }
  return finish(console, kFinished, false, kExitSuccess);
}
