#include "keys/watchers.hpp"

#include <map>
#include <string>
#include <vector>

namespace zorvane::keys {

namespace {

constexpr int kShift = 16, kCtrl = 17, kAlt = 18;
constexpr int kClear = 12, kNumpad5 = 101;

// Keypad 5 sends 12 with Num Lock off and 101 with it on: one key.
bool pressed(const platform::KeyState& keys, int vk) {
  if (keys.is_down(vk)) return true;
  if (vk == kClear) return keys.is_down(kNumpad5);
  if (vk == kNumpad5) return keys.is_down(kClear);
  return false;
}

void emit_ignoring_failure(shell::AppHandle& app, const char* event, const Json& payload) {
  try {
    app.emit(event, payload);
  } catch (const std::exception&) {
    // An event that cannot be delivered is dropped; the watcher goes on.
  }
}

}  // namespace

PollThread::Poll ptt_poll(std::shared_ptr<platform::KeyState> keys, shell::AppHandle& app,
                          std::shared_ptr<const KeysState> state) {
  return [keys = std::move(keys), &app, state = std::move(state), last = false]() mutable {
    const std::int32_t vk = state->ptt_vk.load();
    if (vk == 0) return;
    keys->refresh();
    const bool now = pressed(*keys, vk);
    if (now == last) return;
    last = now;
    emit_ignoring_failure(app, "ptt-state", Json(now));
  };
}

PollThread::Poll hotkey_poll(std::shared_ptr<platform::KeyState> keys, shell::AppHandle& app,
                             std::shared_ptr<const KeysState> state) {
  return [keys = std::move(keys), &app, state = std::move(state), previous = std::map<std::string, bool>()]() mutable {
    const std::vector<HotkeyBind> binds = state->hotkey_binds();
    keys->refresh();
    const bool ctrl = keys->is_down(kCtrl), shift = keys->is_down(kShift), alt = keys->is_down(kAlt);
    std::map<std::string, bool> next;
    for (const HotkeyBind& b : binds) {
      const bool down = pressed(*keys, b.vk);
      auto before = previous.find(b.action);
      const bool went_down = down && (before == previous.end() || !before->second);
      if (went_down && ctrl == b.ctrl && shift == b.shift && alt == b.alt)
        emit_ignoring_failure(app, "global-hotkey", Json(b.action));
      next[b.action] = down;
    }
    previous = std::move(next);
  };
}

}  // namespace zorvane::keys
