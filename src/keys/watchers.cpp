#include "keys/watchers.hpp"

#include <cstdint>
#include <map>
#include <memory>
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
  auto read = [keys, &app, state = std::move(state), last = false]() mutable {
    const std::int32_t vk = state->ptt_vk.load();
    if (vk == 0) return;
    keys->refresh();
    const bool now = pressed(*keys, vk);
    if (now == last) return;
    last = now;
    emit_ignoring_failure(app, "ptt-state", Json(now));
  };
  return {std::move(read), std::move(keys)};
}

namespace {

// The binds a hotkey watcher polls, copied only when they change, and what it saw
// at the last poll: one slot per action (the last bind of an action wins, as it
// did when the state was kept by name), absent until the action was first seen.
class HotkeyPoll {
 public:
  enum class Seen : std::uint8_t { absent, up, down };

  HotkeyPoll(std::shared_ptr<platform::KeyState> keys, shell::AppHandle& app, std::shared_ptr<const KeysState> state)
      : keys_(std::move(keys)), app_(app), state_(std::move(state)) {}

  void operator()() {
    if (const std::uint64_t version = state_->hotkey_binds_version(); version != version_) reload();
    keys_->refresh();
    if (binds_.empty()) return;  // nothing to read: no request to the display
    const bool ctrl = keys_->is_down(kCtrl), shift = keys_->is_down(kShift), alt = keys_->is_down(kAlt);
    next_.assign(previous_.size(), Seen::absent);
    for (std::size_t i = 0; i < binds_.size(); ++i) {
      const HotkeyBind& b = binds_[i];
      const bool down = pressed(*keys_, b.vk);
      const bool went_down = down && previous_[slots_[i]] != Seen::down;
      if (went_down && ctrl == b.ctrl && shift == b.shift && alt == b.alt)
        emit_ignoring_failure(app_, "global-hotkey", Json(b.action));
      next_[slots_[i]] = down ? Seen::down : Seen::up;
    }
    previous_.swap(next_);
  }

 private:
  void reload() {
    std::vector<HotkeyBind> binds = state_->hotkey_binds(version_);
    std::map<std::string, Seen> before;
    for (std::size_t i = 0; i < binds_.size(); ++i) before[binds_[i].action] = previous_[slots_[i]];
    std::map<std::string, std::size_t> slot_of;
    std::vector<std::size_t> slots;
    std::vector<Seen> previous;
    for (const HotkeyBind& b : binds) {
      auto [it, added] = slot_of.try_emplace(b.action, previous.size());
      if (added) {
        auto seen = before.find(b.action);
        previous.push_back(seen == before.end() ? Seen::absent : seen->second);
      }
      slots.push_back(it->second);
    }
    binds_ = std::move(binds);
    slots_ = std::move(slots);
    previous_ = std::move(previous);
  }

  std::shared_ptr<platform::KeyState> keys_;
  shell::AppHandle& app_;
  std::shared_ptr<const KeysState> state_;
  std::uint64_t version_ = ~std::uint64_t{0};
  std::vector<HotkeyBind> binds_;
  std::vector<std::size_t> slots_;  // the state slot of each bind
  std::vector<Seen> previous_, next_;
};

}  // namespace

PollThread::Poll hotkey_poll(std::shared_ptr<platform::KeyState> keys, shell::AppHandle& app,
                             std::shared_ptr<const KeysState> state) {
  return {HotkeyPoll(keys, app, std::move(state)), keys};
}

}  // namespace zorvane::keys
