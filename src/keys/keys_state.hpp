#pragma once
// What the key rows and their watcher threads share. One per command table, owned
// by its rows and by the polls that read it, so it outlives every watcher.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zorvane::keys {

struct HotkeyBind {
  std::string action;
  std::int32_t vk = 0;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

struct KeysState {
  std::atomic<bool> ptt_running{false};
  std::atomic<std::int32_t> ptt_vk{0};
  std::atomic<bool> hotkeys_running{false};

  std::vector<HotkeyBind> hotkey_binds() const {
    std::lock_guard lock(binds_mutex_);
    return binds_;
  }
  void set_hotkey_binds(std::vector<HotkeyBind> binds) {
    std::lock_guard lock(binds_mutex_);
    binds_ = std::move(binds);
  }

 private:
  mutable std::mutex binds_mutex_;
  std::vector<HotkeyBind> binds_;
};

}  // namespace zorvane::keys
