/*
 * Polls the keyboard until a key goes down, waits for its release, and answers its code. Zero
 * means no key was chosen: time ran out, the capture was cancelled, or Escape was pressed.
 */
#include "keys/key_capture.hpp"

#include "keys/poll_thread.hpp"

namespace zorvane::keys {

namespace {

constexpr int kLeftCtrl = 162;
constexpr int kRightAlt = 165;
constexpr int kEscape = 27;

// Codes 160 to 165 have their own loop before the scan; the others listed here are never answered.
bool skipped_in_scan(int vk) {
  return vk == 16 || vk == 17 || vk == 18 || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165);
}

// Answers vk however the wait ends, be it release, timeout or cancel.
std::int32_t answer_on_release(platform::KeyState& keys, platform::PollClock& clock, const std::atomic<bool>& cancel,
                               int vk) {
  const auto deadline = clock.now() + kReleaseTimeout;
  while (keys.is_down(vk) && clock.now() < deadline && !cancel.load()) {
    clock.sleep(kPollPeriod);
    keys.refresh();
  }
  return vk;
}

}  // namespace

std::int32_t capture_key(platform::KeyState& keys, platform::PollClock& clock, const std::atomic<bool>& cancel) {
  const auto deadline = clock.now() + kCaptureTimeout;
  while (clock.now() < deadline && !cancel.load()) {
    keys.refresh();
    // Must precede the loop below, which would meet 162 first and answer that instead of 165.
    if (keys.is_down(kLeftCtrl) && keys.is_down(kRightAlt)) return answer_on_release(keys, clock, cancel, kRightAlt);
    for (int vk = 160; vk <= 165; ++vk)
      if (keys.is_down(vk)) return answer_on_release(keys, clock, cancel, vk);
    for (int vk = 1; vk <= 254; ++vk) {
      if (skipped_in_scan(vk) || !keys.is_down(vk)) continue;
      answer_on_release(keys, clock, cancel, vk);
      // Escape is how the user backs out of a capture: the key they had stays.
      if (vk == kEscape) return 0;
      // Code 12 is reported as 101; other codes pass unchanged.
      return vk == 12 ? 101 : vk;
    }
    clock.sleep(kPollPeriod);
  }
  return 0;
}

}  // namespace zorvane::keys
