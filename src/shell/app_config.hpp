#pragma once
// The configuration record the shell is built from: identity, the one window,
// the page's security policy, the update settings, the embedded page and the grants.
#include <string>
#include <vector>

#include "shell/embedded_files.hpp"
#include "shell/grants.hpp"

namespace zorvane::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // page of the embedded files
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  bool center = false;
  std::string browser_arguments;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 of a minisign public-key file
  std::string windows_install_mode;
};

struct PackageInfo {
  std::string name, version, authors, description, package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  bool freeze_prototype = false;
  std::vector<std::string> icon_files;
  UpdaterConfig updater;
  EmbeddedFiles assets;
  Grants grants;
  std::vector<std::string> service_scripts;  // the page-visible service interfaces, in order
};

}  // namespace zorvane::shell
