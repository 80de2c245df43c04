/*
 * Backs the page's settings commands with the shell's key-value store, and reads one entry for the
 * engine's start. The commands reach the store through the app handle, while startup_engine_flags
 * opens it by path and so needs no handle. Keys are checked on writing only.
 */
#include "lib/settings_store.hpp"

#include <algorithm>

namespace zorvane::lib {

// Nothing needs to follow a prefix: "userVolume_" alone passes, while "windowState2" does not.
bool is_settings_key_allowed(std::string_view key) {
  if (key.empty() || key.size() > 128) return false;
  return key == "windowState" || key.starts_with("zorvane:") || key.starts_with("userVolume_");
}

namespace {
Result<std::shared_ptr<shell::KvStore>> open_settings(const shell::AppHandle& app) {
  auto store = app.store(kSettingsFile);
  if (!store) return fail("failed to open settings store: " + store.error());
  return store;
}
}  // namespace

Result<Json> get_settings(const shell::AppHandle& app) {
  auto store = open_settings(app);
  if (!store) return Error{store.error()};
  auto keys = (*store)->keys();
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& key : keys) {
    // An entry removed between the two steps is skipped.
    if (auto value = (*store)->get(key)) out[key] = json_cast<Json>(*value);
  }
  return out;
}

Result<void> save_settings(const shell::AppHandle& app, const std::string& key, Json value) {
  // Checked before the store is opened, so a refused key changes nothing.
  if (!is_settings_key_allowed(key)) return fail("unknown settings key: " + key);
  auto store = open_settings(app);
  if (!store) return Error{store.error()};
  (*store)->set(key, json_cast<nlohmann::json>(value));
  // If this fails, the caller gets the error, but the value set above is not taken back here.
  auto saved = (*store)->save();
  if (!saved) return fail("failed to persist settings: " + saved.error());
  return {};
}

std::string startup_engine_flags(const std::filesystem::path& settings_file) {
  // A stored text "false" is no boolean and gives no flag. The type test must come before
  // get<bool>, which throws on other types.
  auto value = shell::KvStore::open(settings_file)->get(kHardwareAccelerationKey);
  // Only an explicit "off" turns it off: a missing or malformed entry keeps the default.
  if (value && value->is_boolean() && !value->get<bool>()) return "--disable-gpu";
  return {};
}

void add_settings_commands(shell::CommandTable& table) {
  table.add_sync("get_settings", [](shell::CommandContext& ctx) -> Result<Json> { return get_settings(ctx.app); });
  table.add_sync("save_settings", [](shell::CommandContext& ctx) -> Result<Json> {
    auto args = ctx.args();
    auto key = args.text("key");
    if (!key) return Error{key.error()};
    auto value = args.any("value");
    if (!value) return Error{value.error()};
    auto saved = save_settings(ctx.app, *key, std::move(*value));
    if (!saved) return Error{saved.error()};
    return Json(nullptr);
  });
}

}  // namespace zorvane::lib
