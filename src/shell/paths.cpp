#include "shell/paths.hpp"

#include <cstdlib>

namespace zorvane::shell {
namespace fs = std::filesystem;

namespace {
Result<fs::path> data_home() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) return fs::path(x);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("could not resolve the home folder (HOME is not set)");
  return fs::path(home) / ".local" / "share";
}
}  // namespace

Result<fs::path> resolve_app_data_dir(const std::string& identifier) {
  if (const char* d = std::getenv("ZORVANE_DATA_DIR"); d && *d) return fs::path(d);
  auto base = data_home();
  if (!base) return base;
  return *base / identifier;
}

Result<fs::path> resolve_app_log_dir(const std::string& identifier) {
  auto data = resolve_app_data_dir(identifier);
  if (!data) return data;
  return *data / "logs";
}

Result<fs::path> resolve_browser_profile_dir(const std::string& identifier) {
  auto data = resolve_app_data_dir(identifier);
  if (!data) return data;
  return *data / "browser";
}

}  // namespace zorvane::shell
