/*
 * Turns a byte string into one merge case and checks it. The first four bytes set the keyword
 * position and every merge limit. The rest is split at its first 0xFF into the input and append
 * texts. Both texts are served from memory, as a file or as a pipe that yields a few bytes per
 * read. mergeAll's output is then compared with referenceMerge.
 */
#include "merge_check.h"

#include <string_view>

#include "memory_streams.h"
#include "merge_engine.h"
#include "reference_merge.h"

std::string checkMerge(const uint8_t* data, size_t size) {
  // Too short to hold the four setting bytes, so it counts as agreement.
  if (size < 4) return "";
  // data[0] % 8 is 0 to 7, so the position runs from -1 to 6.
  const int32_t position = static_cast<int32_t>(data[0] % 8) - 1;
  const bool inputPipe = (data[1] & 0x80) != 0;
  const bool appendPipe = (data[1] & 0x40) != 0;
  MergeLimits limits;
  limits.blockBytes = 1 + (data[2] & 0x3F);
  // The top three bits of byte 0 give 0 to 7, so blockLines is odd, from 1 to 15; 0xE0 gives 1 + 7
  // * 2 = 15.
  limits.blockLines = 1 + (data[0] >> 5) * 2;
  limits.passKeywords = 1 + (data[2] >> 6) * 3;
  limits.segmentLines = 1 + (data[2] & 0x0F) * 4;
  // Zero whenever the low three bits of byte 2 are clear.
  limits.heldInputBytes = (data[2] & 0x07) * 8;
  limits.scan.roundBytesPerThread = 1 + (data[3] & 0x1F);
  limits.scan.smallIndexRoundBytesPerThread = 1 + (data[3] & 0x1F);
  limits.scan.index.maxWindowed = 1 + (data[3] >> 5) * 3;
  limits.scan.index.maxTestedShare = (data[0] & 0x08) != 0 ? 1 : 0;
  limits.newShareToAddDirectly = (data[0] & 0x10) != 0 ? 0 : 2;
  limits.memoryBytes = (data[3] & 0x20) != 0 ? 1 << 20 : 64 << 10;
  limits.longAnswer = 1 + (data[3] & 0x07);
  limits.outputBlock = 1 + (data[3] & 0x0F);
  limits.threads = 1 + (data[3] >> 6);
  // Each probe this CPU runs; kFastest times the ways to fetch filter
  // words, whatever the text's size.
  const KeywordFilter::Probe probes[] = {
      KeywordFilter::Probe::kPlain, KeywordFilter::Probe::kVector,
      KeywordFilter::Probe::kGather, KeywordFilter::Probe::kFastest};
  // Bits 4 and 5 of byte 1 pick the probe, but only when the CPU has the vector probe; otherwise
  // the plain probe is used.
  limits.scan.index.probe = KeywordFilter::vectorProbeAvailable()
                                ? probes[(data[1] >> 4) & 3]
                                : KeywordFilter::Probe::kPlain;
  limits.scan.index.timeFetchesFrom = 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 4),
                              size - 4);
  // Only the first 0xFF splits; later 0xFF bytes stay in the append text, and with none the append
  // text is empty.
  const size_t split = rest.find('\xff');
  const std::string_view input = rest.substr(0, split);
  const std::string_view append = split == std::string_view::npos
                                      ? std::string_view()
                                      : rest.substr(split + 1);

  // The pipe yields 1 to 7 bytes per read.
  PipeInMemory inputStream(input, 1 + data[1] % 7);
  FileInMemory inputFile{std::string(input)};
  SpoolInMemory inputSpool;
  MergeInput mergeInput;
  mergeInput.stream = &inputStream;
  // A null file leaves the merge with only the stream to read the input from.
  mergeInput.file = inputPipe ? nullptr : &inputFile;
  mergeInput.spool = &inputSpool;
  FileInMemory appendFile{std::string(append)};
  PipeInMemory appendStream(append, 1 + (data[1] >> 3) % 7);
  SpoolInMemory appendSpool;
  AppendSource source = appendPipe ? AppendSource(&appendStream, &appendSpool)
                                   : AppendSource(&appendFile);
  StringSink sink;
  const MergeResult result =
      mergeAll(mergeInput, position, &source, &sink, limits);
  const std::string expected = referenceMerge(input, append, position);
  // Equal output is not enough: the merge must also report no failure.
  if (result.failure == MergeResult::Failure::kNone && sink.text == expected) {
    return "";
  }
  return "position " + std::to_string(position) +
         "\ninput: " + std::string(input) + "\nappend: " + std::string(append) +
         "\nfast: " + sink.text + "\nreference: " + expected +
         "\nfailure: " + result.reason;
}
