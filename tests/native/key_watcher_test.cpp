// The one-watcher guarantee under quick stops and starts. Also built with
// ThreadSanitizer (zorvane_key_watcher_tsan_tests).
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "fake_keys.hpp"
#include "keys/poll_thread.hpp"
#include "keys/shared_values.hpp"
#include "keys/watchers.hpp"

using namespace zorvane;
using namespace std::chrono_literals;

namespace {

TEST(KeyWatcher, QuickStopsAndStartsLeaveExactlyOneWatcher) {
  testing::FakeKeyboard keyboard;
  testing::FastClock clock;
  keys::PTT_RUNNING = false;
  keys::PTT_VK = 86;
  {
    testing::FakeApp app;
    keys::PollThread watcher("ptt-watcher", keys::PTT_RUNNING, clock);
    auto start = [&] {
      return watcher.start(app.runtime(), [&]() -> Result<keys::PollThread::Poll> {
        auto state = keyboard.open();
        return keys::ptt_poll(std::move(*state), app);
      });
    };
    auto first = start();
    ASSERT_TRUE(first && *first);
    auto again = start();
    ASSERT_TRUE(again && !*again) << "a start while running starts nothing";
    for (int i = 0; i < 1000; ++i) {
      keys::PTT_RUNNING.store(false);  // what ptt_stop does
      auto r = start();
      ASSERT_TRUE(r && *r);
    }
    for (auto end = std::chrono::steady_clock::now() + 10s;
         keyboard.open_states() != 1 && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(keyboard.open_states(), 1) << "the replaced watchers have ended";
    for (int i = 0; i < 3; ++i) {
      keyboard.press(86);
      ASSERT_TRUE(keyboard.settle());
      keyboard.release(86);
      ASSERT_TRUE(keyboard.settle());
    }
    EXPECT_EQ(app.payloads("ptt-state"), (std::vector<Json>{true, false, true, false, true, false}));
  }
  EXPECT_EQ(keyboard.open_states(), 0) << "the runtime's scope ends the watcher when it stops";
  keys::PTT_RUNNING = false;
  keys::PTT_VK = 0;
}

}  // namespace
