#pragma once
// Which guarded capabilities the browser view's content gets: the page's own
// origin gets what its features use, everything else is denied, never prompted.
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace zorvane::permissions {

enum class PermissionKind {
  Microphone,
  Camera,
  Notifications,
  ClipboardRead,
  ScreenCapture,
  Geolocation,
  PointerLock,
  Other,
};

enum class Decision { Allow, Deny };

// The origin the shell serves the page from.
inline constexpr std::string_view kOwnOrigin = "app://main";

// `origin` is a URL or an origin ("app://main/index.html" or "app://main");
// only its scheme, host and port count.
Decision decide_permission(std::string_view origin, PermissionKind kind);

// "scheme://host[:port]" of a URL, lower-cased scheme and host; empty when it has none.
std::string origin_of(std::string_view url);

std::string_view kind_name(PermissionKind kind);

// Records with the target zorvane_client_lib::permissions.
std::shared_ptr<spdlog::logger> permissions_log();

}  // namespace zorvane::permissions
