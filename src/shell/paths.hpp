#pragma once
// The client's per-user folders, after the XDG conventions. ZORVANE_DATA_DIR
// moves the application data folder (and the log folder inside it), for tests.
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace zorvane::shell {

Result<std::filesystem::path> resolve_app_data_dir(const std::string& identifier);
Result<std::filesystem::path> resolve_app_log_dir(const std::string& identifier);
// Where the browser view keeps its storage.
Result<std::filesystem::path> resolve_browser_profile_dir(const std::string& identifier);

}  // namespace zorvane::shell
