// Which origin gets which guarded capability of the browser view.
#include <gtest/gtest.h>

#include "permissions/permissions.hpp"

using namespace zorvane::permissions;

// Runs decide_permission() over a table in which Allow needs both the page's own origin, with or
// without a path, and one of the five kinds listed for it. The look-alike rows ask for kinds that
// origin does get, so their refusal can come only from the origin.
TEST(PermissionDecision, OwnOriginGetsWhatItsFeaturesUseAndNothingElseDoes) {
  using K = PermissionKind;
  struct Case {
    const char* origin;
    K kind;
    Decision expected;
  } cases[] = {
      {"app://main", K::Microphone, Decision::Allow},
      {"app://main/", K::Camera, Decision::Allow},
      {"app://main/index.html", K::Notifications, Decision::Allow},
      {"app://main", K::ClipboardRead, Decision::Allow},
      {"app://main", K::ScreenCapture, Decision::Allow},
      {"app://main", K::Geolocation, Decision::Deny},
      {"app://main", K::PointerLock, Decision::Deny},
      {"app://main", K::Other, Decision::Deny},
      // The video site's player frame inside the page.
      {"https://www.youtube.com/embed/x", K::Microphone, Decision::Deny},
      {"https://www.youtube.com", K::ClipboardRead, Decision::Deny},
      // Look-alikes of the page's origin.
      {"app://main.evil.example", K::Microphone, Decision::Deny},
      {"app://mainx", K::Camera, Decision::Deny},
      {"app://main:8080", K::Camera, Decision::Deny},
      {"app://evil@main.evil", K::Camera, Decision::Deny},
      {"https://main", K::Microphone, Decision::Deny},
      {"apps://main", K::Microphone, Decision::Deny},
      {"", K::Microphone, Decision::Deny},
      {"main", K::Microphone, Decision::Deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_permission(c.origin, c.kind), c.expected) << c.origin << " " << kind_name(c.kind);
  }
}
