#pragma once
// Process-wide values the key watcher threads read.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zorvane::keys {

inline std::atomic<bool> PTT_RUNNING{false};
inline std::atomic<std::int32_t> PTT_VK{0};
inline std::atomic<bool> HOTKEYS_RUNNING{false};

struct HotkeyBind {
  std::string action;
  std::int32_t vk = 0;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

inline std::mutex HOTKEY_BINDS_MUTEX;
inline std::vector<HotkeyBind> HOTKEY_BINDS;
// Bumped with every change of HOTKEY_BINDS, so that a poll copies them only then.
inline std::atomic<std::uint64_t> HOTKEY_BINDS_VERSION{0};

}  // namespace zorvane::keys
