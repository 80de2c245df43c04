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
  // The bindings with the version they carry.
  std::vector<HotkeyBind> hotkey_binds(std::uint64_t& version) const {
    std::lock_guard lock(binds_mutex_);
    version = binds_version_.load();
    return binds_;
  }
  void set_hotkey_binds(std::vector<HotkeyBind> binds) {
    std::lock_guard lock(binds_mutex_);
    binds_ = std::move(binds);
    binds_version_.fetch_add(1);
  }
  // Bumped with every change of the bindings, so that a poll copies them only then.
  std::uint64_t hotkey_binds_version() const { return binds_version_.load(); }

 private:
  mutable std::mutex binds_mutex_;
  std::vector<HotkeyBind> binds_;
  std::atomic<std::uint64_t> binds_version_{0};
};

}  // namespace zorvane::keys
