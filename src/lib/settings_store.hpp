#pragma once
// The page's small settings store: "settings.json" in the application data folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_table.hpp"
#include "shell/json.hpp"

namespace zorvane::lib {

inline constexpr const char* kSettingsFile = "settings.json";

// 1 to 128 UTF-8 bytes, and "windowState" or a "zorvane:" / "userVolume_" prefix.
bool is_settings_key_allowed(std::string_view key);

// Every entry, members in sorted key order, whatever their keys.
Result<Json> get_settings(const shell::AppHandle& app);
// Stores the value (null included) and writes the whole file before answering.
Result<void> save_settings(const shell::AppHandle& app, const std::string& key, Json value);

// The page stores its hardware-acceleration choice here too, where the shell can
// read it before the engine starts.
inline constexpr const char* kHardwareAccelerationKey = "zorvane:hardwareAcceleration";

// The engine flags the stored settings ask for at start: the engine's own
// switch that turns GPU use off when hardware acceleration is switched off.
std::string startup_engine_flags(const std::filesystem::path& settings_file);

// Rows `get_settings` and `save_settings`.
void add_settings_commands(shell::CommandTable& table);

}  // namespace zorvane::lib
