#pragma once
// The keyboard and pointer-button state by virtual-key code, as the page and the
// watchers name keys: 1, 2, 4, 5, 6 the mouse buttons (left, right, middle, the
// two side buttons), 160..165 left/right Shift, Ctrl, Alt, 12 and 101 keypad 5.
#include <chrono>

namespace zorvane::platform {

// The pollers' monotonic clock and sleep, injected so that tests run long waits
// in virtual time.
class PollClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~PollClock() = default;
  virtual time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

class KeyState {
 public:
  virtual ~KeyState() = default;
  // Starts a new reading: is_down then answers from one snapshot of the keys
  // and one of the buttons, each taken at most once until the next refresh.
  virtual void refresh() = 0;
  // Whether the key was held at this reading (the sideless 16, 17, 18 cover
  // both sides).
  virtual bool is_down(int vk) const = 0;
  // Waits before the next reading: a state that hears of every press and
  // release waits until one comes (or a while); any other sleeps `period` on
  // `clock`.
  virtual void wait(PollClock& clock, std::chrono::milliseconds period) { clock.sleep(period); }
};

// steady_clock and a real sleep.
PollClock& steady_poll_clock();

}  // namespace zorvane::platform
