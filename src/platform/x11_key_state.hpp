#pragma once
// Key state of an X11 session: the keymap (XQueryKeymap) and the pointer's
// buttons (XInput 2), read over a display connection of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/key_state.hpp"

namespace zorvane::platform {

// Where a virtual-key code lies on X11: up to two keycodes (evdev code + 8, so
// layout-independent; letters, digits and punctuation at their US positions)
// or a pointer button. All zero for codes without a key.
struct X11Key {
  std::uint8_t keycodes[2] = {0, 0};
  std::uint8_t button = 0;
};
const X11Key& x11_key(int vk);

// Why the key state cannot be read in this session, given DISPLAY,
// WAYLAND_DISPLAY and XDG_SESSION_TYPE (null when unset); nothing when it can.
// Under Wayland the X server sees keys only while one of its own windows has
// the focus, so a watcher there would silently miss most presses.
std::optional<std::string> x11_session_problem(const char* display, const char* wayland_display,
                                               const char* session_type);

// Opens a connection to the session's display. The result is used from one
// thread at a time.
Result<std::unique_ptr<KeyState>> open_x11_key_state();

}  // namespace zorvane::platform
