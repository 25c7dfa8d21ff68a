/*
 * Tests the log writer by installing a sink that captures what the platform log would record. The
 * tests check that each Write becomes exactly one whole entry under "VoxilSdk", cut at a NUL,
 * dropped when the type is disabled, and intact when threads write at once. Each test keeps its
 * CaptureSink alive for its whole run, because the destructor puts back the previous sink.
 */
#include "c_sdk/log_writer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace voxil::c_sdk {
namespace {

// Receives the platform log's entries in place of syslog while a test runs.
class CaptureSink : public PlatformLogSink {
 public:
  struct Entry {
    std::string subsystem;
    std::string category;
    std::string text;
  };

  // The previous sink is saved so the destructor can restore it, so one test's sink does not stay
  // installed after that test ends.
  CaptureSink() { previous_ = SetPlatformLogSink(this); }
  ~CaptureSink() override { SetPlatformLogSink(previous_); }

  // enabled_ is atomic because writer threads may read it while Disable stores to it.
  bool TypeEnabled(const PlatformLog&, PlatformLogType) override { return enabled_; }
  // Record can be called from several writer threads at once, so entries_ is appended under the
  // mutex.
  void Record(const PlatformLog& log, PlatformLogType, std::string_view text) override {
    std::lock_guard lock(mu_);
    entries_.push_back({log.subsystem, log.category, std::string(text)});
  }

  void Disable() { enabled_ = false; }
  // It returns a copy taken under the lock, so callers can iterate without holding the lock.
  std::vector<Entry> Entries() {
    std::lock_guard lock(mu_);
    return entries_;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& e : Entries()) texts.push_back(e.text);
    return texts;
  }

 private:
  PlatformLogSink* previous_;
  std::atomic<bool> enabled_{true};
  std::mutex mu_;
  std::vector<Entry> entries_;
};

TEST(LogWriterTest, EachBufferIsOneWholeEntryOfTheSubsystem) {
  CaptureSink sink;
  ASSERT_NE(logObject, nullptr);  // made by the start-up
  // "first line\n" is 11 bytes and "second line\n" is 12, giving 23. Write reports the whole
  // buffer.
  EXPECT_EQ(iosLogWriter{}.Write("first line\nsecond line\n"), 23u);
  EXPECT_EQ(iosLogWriter{}.Write("third\n"), 6u);
  const auto entries = sink.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].subsystem, "VoxilSdk");
  EXPECT_EQ(entries[0].category, "");
  // Neither split at line feeds nor trimmed.
  EXPECT_EQ(entries[0].text, "first line\nsecond line\n");
  EXPECT_EQ(entries[1].text, "third\n");
}

TEST(LogWriterTest, ANulCutsTheEntryAndAnEmptyBufferIsAnEmptyEntry) {
  CaptureSink sink;
  // The buffer holds 6 + 1 + 6 = 13 bytes; all 13 are reported taken, though only "before" is
  // recorded.
  EXPECT_EQ(iosLogWriter{}.Write(std::string_view("before\0after\n", 13)), 13u);
  // An empty buffer still makes one entry, with empty text.
  EXPECT_EQ(iosLogWriter{}.Write(""), 0u);
  EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"before", ""}));
}

TEST(LogWriterTest, DisabledTypeRecordsNothingAndStillTakesTheBuffer) {
  CaptureSink sink;
  sink.Disable();
  // Write still reports all 8 bytes even though nothing was recorded.
  EXPECT_EQ(iosLogWriter{}.Write("dropped\n"), 8u);
  EXPECT_TRUE(sink.Entries().empty());
}

TEST(LogWriterTest, EveryLoggerLineBecomesOneEntry) {
  CaptureSink sink;
  Logger::Options options;
  options.level = LogLevel::kInfo;
  options.noColor = true;
  options.writer = logWriter();
  Logger logger(options);
  logger.Info("one");
  // Debug is below the kInfo level, so only two entries are expected.
  logger.Debug("below the threshold");
  logger.With("instance", "alice").Warn("two");
  const auto texts = sink.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].ends_with(" INF one\n")) << texts[0];
  // Fields added with With follow the message text.
  EXPECT_TRUE(texts[1].ends_with(" WRN two instance=alice\n")) << texts[1];
}

TEST(LogWriterTest, ConcurrentWritersKeepEntriesWhole) {
  CaptureSink sink;
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // "thread t" has no 'x', so from the first 'x' a whole entry has exactly 100 x's plus "\n",
      // which is 101 bytes. The size check below therefore fails for any entry that is cut or
      // mixed.
      const std::string line = "thread " + std::to_string(t) + std::string(100, 'x') + "\n";
      for (int i = 0; i < kLines; ++i) (void)iosLogWriter{}.Write(line);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto texts = sink.Texts();
  // 8 threads times 200 lines is 1600 entries, so any lost entry fails here.
  ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& text : texts) {
    ASSERT_EQ(text.size(), text.find('x') + 101) << text;
  }
}

TEST(LogWriterTest, WithoutASinkEntriesGoToSyslogAndWriteStillSucceeds) {
  // Whether a syslog daemon listens here is the machine's affair; the writer goes on.
  EXPECT_EQ(iosLogWriter{}.Write("voxil log writer test entry\n"), 28u);
}

}  // namespace
}  // namespace voxil::c_sdk
