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
  if (const char* d = std::getenv("ZORVANE_DATA_DIR"); d && *d) {
    // Relative to the folder the client started in; the file service's scopes
    // and the page's log files need an absolute folder.
    std::error_code ec;
    fs::path dir = fs::absolute(d, ec);
    if (ec) return fail("could not resolve ZORVANE_DATA_DIR " + std::string(d) + ": " + ec.message());
    dir = dir.lexically_normal();
    if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();  // "data/" as "data"
    return dir;
  }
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
