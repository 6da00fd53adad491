/*
 * Tests OutputWriter, which takes batches through submit and reports through wait, using a sink
 * that records every call made to it. The sink's prepare must run on a thread other than the
 * test's and before any write. A failed prepare must show on the first wait, with sinkFailed set,
 * and must keep later batches from being written.
 */
#include "output_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "memory_streams.h"

namespace {

// Records what the writer asks of it, and on which thread it readies.
class RecordingSink : public ByteSink {
 public:
  explicit RecordingSink(bool prepareFails) : prepareFails_(prepareFails) {}
  bool prepare(std::string* error) override {
    // Kept so the test can tell it apart from its own thread.
    preparedOn = std::this_thread::get_id();
    calls += "prepare ";
    if (prepareFails_) *error = "cannot empty";
    return !prepareFails_;
  }
  bool write(std::string_view bytes, std::string*) override {
    calls += "write ";
    written += bytes;
    return true;
  }
  std::thread::id preparedOn;
  std::string calls;
  std::string written;

 private:
  bool prepareFails_;
};

class OutputWriterTest : public ::testing::Test {
 protected:
  // Submits a batch of `text` to `writer` and waits for it.
  static bool writeBatch(OutputWriter* writer, const std::string& text,
                         std::string* error, bool* sinkFailed) {
    OutputBatch batch;
    batch.parts.push_back({text, {}});
    writer->submit(&batch);
    return writer->wait(error, sinkFailed);
  }

  // An empty append file is enough, since these tests look only at the sink.
  FileInMemory appendFile{""};
  AppendSource append{&appendFile};
  std::string error;
  bool sinkFailed = false;
};

TEST_F(OutputWriterTest, ReadiesTheSinkOnItsOwnThreadFirst) {
  const bool prepareFails = false;
  RecordingSink sink(prepareFails);
  {
    // The writer lives in an inner scope so that it is destroyed before the sink's records are
    // read.
    OutputWriter writer(&sink, &append);
    EXPECT_TRUE(writeBatch(&writer, "merged\n", &error, &sinkFailed)) << error;
  }
  EXPECT_NE(sink.preparedOn, std::this_thread::get_id());
  EXPECT_EQ(sink.calls, "prepare write ");
  EXPECT_EQ(sink.written, "merged\n");
}

TEST_F(OutputWriterTest, ASinkThatCannotBeReadiedFailsTheFirstWait) {
  const bool prepareFails = true;
  RecordingSink sink(prepareFails);
  OutputWriter writer(&sink, &append);
  // Nothing has been submitted yet, so this failure can come only from prepare.
  EXPECT_FALSE(writer.wait(&error, &sinkFailed));
  EXPECT_TRUE(sinkFailed);
  EXPECT_EQ(error, "cannot empty");
  EXPECT_FALSE(writeBatch(&writer, "merged\n", &error, &sinkFailed));
  EXPECT_EQ(sink.written, "");
}

}  // namespace
