#include "permissions/permissions.hpp"

#include <algorithm>
#include <cctype>

#include "shell/target_log.hpp"

namespace zorvane::permissions {

std::string origin_of(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Credentials before "@" are not part of the origin.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  std::string host(authority);
  auto lower = [](std::string& s) {
    // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
    // above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  };
  lower(scheme);
  lower(host);
  return scheme + "://" + host;
}

Decision decide_permission(std::string_view origin, PermissionKind kind) {
  if (origin_of(origin) != kOwnOrigin) return Decision::Deny;
  switch (kind) {
    case PermissionKind::Microphone:
    case PermissionKind::Camera:
    case PermissionKind::Notifications:
    case PermissionKind::ClipboardRead:
    case PermissionKind::ScreenCapture:
      return Decision::Allow;
    // A kind added to the enum stays denied until it is listed above.
    default:
      return Decision::Deny;
  }
}

std::string_view kind_name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Microphone:
      return "microphone";
    case PermissionKind::Camera:
      return "camera";
    case PermissionKind::Notifications:
      return "notifications";
    case PermissionKind::ClipboardRead:
      return "clipboard read";
    case PermissionKind::ScreenCapture:
      return "screen capture";
    case PermissionKind::Geolocation:
      return "geolocation";
    case PermissionKind::PointerLock:
      return "pointer lock";
    case PermissionKind::Other:
      break;
  }
  return "other";
}

std::shared_ptr<spdlog::logger> permissions_log() { return shell::target_logger("zorvane_client_lib::permissions"); }

}  // namespace zorvane::permissions
