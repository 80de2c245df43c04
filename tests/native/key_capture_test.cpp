// Key capture in virtual time: which code is answered, and when.
#include <gtest/gtest.h>

#include "fake_keys.hpp"
#include "keys/key_capture.hpp"

using namespace zorvane;
using namespace std::chrono_literals;
using Hold = testing::FakeKeyboard::Hold;

namespace {

// Runs capture_key against scripted key holds and checks both the code it returns and the virtual
// time that has passed by then. Each case gets a fresh clock, shared by keyboard and capture, so
// elapsed() counts from zero. An answer of 0 means that no key was captured, be it through Escape,
// cancelling or running out of time.
TEST(KeyCapture, AnswersTheFirstKeyFoundOnceItIsReleased) {
  struct Case {
    const char* name;
    std::vector<Hold> holds;
    std::int32_t code;
    std::chrono::milliseconds answered_at;
  };
  // Only the release of the chosen key matters: with 162 held until 400 ms and 116 until 500 ms,
  // the answer comes at 400 ms. The wait for a release is limited too, so 65 found at 1 s and held
  // until 8 s is answered at 6 s.
  const Case cases[] = {
      {"a key held at the start", {{65, 0ms, 300ms}}, 65, 300ms},
      {"a key pressed later", {{86, 2000ms, 2100ms}}, 86, 2100ms},
      {"AltGr (left Ctrl with right Alt) is right Alt", {{162, 100ms, 400ms}, {165, 100ms, 600ms}}, 165, 600ms},
      {"Ctrl+F5 gives the Ctrl", {{162, 100ms, 400ms}, {116, 100ms, 500ms}}, 162, 400ms},
      {"right Ctrl", {{163, 100ms, 200ms}}, 163, 200ms},
      {"a sided modifier before a lower code", {{164, 100ms, 200ms}, {65, 100ms, 300ms}}, 164, 200ms},
      {"the lowest code first", {{66, 100ms, 200ms}, {65, 100ms, 300ms}}, 65, 300ms},
      {"keypad 5 without Num Lock is 101", {{12, 100ms, 200ms}}, 101, 200ms},
      {"first side button", {{5, 100ms, 200ms}}, 5, 200ms},
      {"second side button", {{6, 100ms, 200ms}}, 6, 200ms},
      {"left click", {{1, 100ms, 200ms}}, 1, 200ms},
      {"the Windows key alone is not captured", {{91, 0ms, 20000ms}}, 0, 10000ms},
      {"a hold of 7 s is answered 5 s after it was found", {{65, 1000ms, 8000ms}}, 65, 6000ms},
      {"Escape backs out once released", {{27, 100ms, 400ms}}, 0, 400ms},
      {"Escape beside a higher code backs out", {{27, 100ms, 400ms}, {65, 100ms, 500ms}}, 0, 400ms},
      {"nothing pressed", {}, 0, 10000ms},
      {"a press after the 10 s", {{65, 10000ms, 10100ms}}, 0, 10000ms},
  };
  for (const Case& c : cases) {
    testing::VirtualClock clock;
    testing::FakeKeyboard keyboard(&clock);
    for (const Hold& h : c.holds) keyboard.hold(h);
    auto keys = keyboard.open();
    std::atomic<bool> cancel{false};
    EXPECT_EQ(keys::capture_key(**keys, clock, cancel), c.code) << c.name;
    EXPECT_EQ(clock.elapsed(), c.answered_at) << c.name;
  }
}

TEST(KeyCapture, EndsAtOnceWhenCancelled) {
  testing::VirtualClock clock;
  testing::FakeKeyboard keyboard(&clock);
  keyboard.hold({65, 0ms, 9000ms});
  auto keys = keyboard.open();
  // Set before the call, so even a key that is already down is not reported.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(keys::capture_key(**keys, clock, cancel), 0);
  EXPECT_EQ(clock.elapsed(), 0ms);
}

}  // namespace
