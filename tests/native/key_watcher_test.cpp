// The one-watcher guarantee under quick stops and starts. Also built with
// ThreadSanitizer (zorvane_key_watcher_tsan_tests).
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "fake_keys.hpp"
#include "keys/keys_state.hpp"
#include "keys/poll_thread.hpp"
#include "keys/watchers.hpp"

using namespace zorvane;
using namespace std::chrono_literals;

namespace {

// Replaces a push-to-talk watcher a thousand times by clearing the shared running flag and
// starting again, then shows that a single one is left. Each successful start opens its own key
// state, so the number of open states tells how many watchers still live. The inner scope destroys
// the app first, while the keyboard, clock and shared state that the watcher uses still exist.
TEST(KeyWatcher, QuickStopsAndStartsLeaveExactlyOneWatcher) {
  testing::FakeKeyboard keyboard;
  testing::FastClock clock;
  auto shared = std::make_shared<keys::KeysState>();
  shared->ptt_vk = 86;
  {
    testing::FakeApp app;
    keys::PollThread watcher("ptt-watcher", shared->ptt_running, clock);
    auto start = [&] {
      return watcher.start(app.runtime(), [&]() -> Result<keys::PollThread::Poll> {
        auto state = keyboard.open();
        return keys::ptt_poll(std::move(*state), app, shared);
      });
    };
    auto first = start();
    ASSERT_TRUE(first && *first);
    auto again = start();
    ASSERT_TRUE(again && !*again) << "a start while running starts nothing";
    for (int i = 0; i < 1000; ++i) {
      shared->ptt_running.store(false);  // what ptt_stop does
      auto r = start();
      ASSERT_TRUE(r && *r);
    }
    // Replaced watchers end on their own threads some time after the flag changes, hence the wait
    // with a deadline.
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
    // Three presses give exactly six events; a second live watcher would add its own.
    EXPECT_EQ(app.payloads("ptt-state"), (std::vector<Json>{true, false, true, false, true, false}));
  }
  EXPECT_EQ(keyboard.open_states(), 0) << "the runtime's scope ends the watcher when it stops";
}

}  // namespace
