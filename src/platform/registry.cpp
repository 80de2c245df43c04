#include "platform/registry.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zorvane::platform {
namespace fs = std::filesystem;

std::optional<fs::path> FileRegistry::installer_language_file() {
  fs::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute()) {
    config = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = fs::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return config / "com.zorvane.client" / "installer-language";
}

std::optional<RegistryValue> FileRegistry::current_user_value(const std::string& key, const std::string& name) const {
  if (key != "Software\\Zorvane\\Installer" || name != "Language") return std::nullopt;
  auto file = installer_language_file();
  if (!file) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  RegistryValue value{kRegSz, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
  if (in.bad()) return std::nullopt;
  return value;
}

}  // namespace zorvane::platform
