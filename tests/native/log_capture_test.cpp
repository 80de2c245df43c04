// The relay tests' log capture, while other threads keep logging: a capture that
// changed the logger's sink list under them let a thread write into a sink
// already freed (run under ThreadSanitizer too).
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace testing {
namespace {

TEST(LogCapture, ComesAndGoesWhileOtherThreadsLog) {
  auto log = std::make_shared<spdlog::logger>("capture-test");
  log->set_level(spdlog::level::info);
  capturable(log);
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i)
    writers.emplace_back([&, i] {
      while (!done) {
        log->debug("record from writer {}", i);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  for (int round = 0; round < 10; ++round) {
    LogCapture capture(log);
    ASSERT_TRUE(capture.wait_for("debug record from writer", 3));
  }
  done = true;
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(log->level(), spdlog::level::info);  // each capture put the level back
}

TEST(LogCapture, RefusesALoggerNotPreparedBeforehand) {
  auto log = std::make_shared<spdlog::logger>("unprepared");
  EXPECT_THROW(LogCapture{log}, std::logic_error);
}

}  // namespace
}  // namespace testing
