/*
 * Each block's write runs as an async task; waiting for the previous task first keeps one write in
 * flight, and writing_ is never swapped while it is in use.
 */
#include "background_writer.h"

BackgroundWriter::~BackgroundWriter() {
  if (inFlight_.valid()) inFlight_.wait();
}

bool BackgroundWriter::wait(std::string* error) {
  // failed_ keeps the failure after get() has consumed the future.
  if (inFlight_.valid() && !inFlight_.get()) failed_ = true;
  if (failed_) *error = failure_;
  return !failed_;
}

bool BackgroundWriter::write(std::string* block, std::string* error) {
  if (!wait(error)) return false;
  writing_.swap(*block);
  block->clear();
  inFlight_ = std::async(std::launch::async,
                         [this] { return sink_->write(writing_, &failure_); });
  return true;
}
