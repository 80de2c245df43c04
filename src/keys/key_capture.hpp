#pragma once
// Captures the next key or mouse button pressed anywhere, by polling.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/key_state.hpp"

namespace zorvane::keys {

inline constexpr std::chrono::seconds kCaptureTimeout{10};
inline constexpr std::chrono::seconds kReleaseTimeout{5};

// The virtual-key code of the first key found down within 10 s, answered once
// it is released (or 5 s after it was found): AltGr (left Ctrl with right Alt)
// as right Alt, then the sided modifiers, then the other codes in ascending
// order without the sideless modifiers and the Windows keys; keypad 5 is
// always 101. 0 when nothing was pressed in time, when Escape was pressed (the
// user backs out; answered once it is released), or when `cancel` is set.
std::int32_t capture_key(platform::KeyState& keys, platform::PollClock& clock, const std::atomic<bool>& cancel);

}  // namespace zorvane::keys
