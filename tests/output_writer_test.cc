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

TEST(OutputWriterTest, ReadiesTheSinkOnItsOwnThreadFirst) {
  FileInMemory appendFile("");
  AppendSource append(&appendFile);
  const bool prepareFails = false;
  RecordingSink sink(prepareFails);
  {
    OutputWriter writer(&sink, &append);
    OutputBatch batch;
    batch.parts.push_back({"merged\n", {}});
    writer.submit(&batch);
    std::string error;
    bool sinkFailed = false;
    EXPECT_TRUE(writer.wait(&error, &sinkFailed)) << error;
  }
  EXPECT_NE(sink.preparedOn, std::this_thread::get_id());
  EXPECT_EQ(sink.calls, "prepare write ");
  EXPECT_EQ(sink.written, "merged\n");
}

TEST(OutputWriterTest, ASinkThatCannotBeReadiedFailsTheFirstWait) {
  FileInMemory appendFile("");
  AppendSource append(&appendFile);
  const bool prepareFails = true;
  RecordingSink sink(prepareFails);
  OutputWriter writer(&sink, &append);
  std::string error;
  bool sinkFailed = false;
  EXPECT_FALSE(writer.wait(&error, &sinkFailed));
  EXPECT_TRUE(sinkFailed);
  EXPECT_EQ(error, "cannot empty");
  OutputBatch batch;
  batch.parts.push_back({"merged\n", {}});
  writer.submit(&batch);
  EXPECT_FALSE(writer.wait(&error, &sinkFailed));
  EXPECT_EQ(sink.written, "");
}

}  // namespace
