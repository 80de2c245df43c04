#include "permissions/permission_handler_qt.hpp"

#include <QWebEnginePage>
#include <QWebEngineSettings>

#include "permissions/permissions.hpp"

namespace zorvane::permissions {
namespace {

using Feature = QWebEnginePage::Feature;

// The kinds a request needs; all of them must be allowed.
std::vector<PermissionKind> kinds_of(Feature feature) {
  switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
      return {PermissionKind::Microphone};
    case QWebEnginePage::MediaVideoCapture:
      return {PermissionKind::Camera};
    case QWebEnginePage::MediaAudioVideoCapture:
      return {PermissionKind::Microphone, PermissionKind::Camera};
    case QWebEnginePage::Notifications:
      return {PermissionKind::Notifications};
    case QWebEnginePage::DesktopVideoCapture:
      return {PermissionKind::ScreenCapture};
    case QWebEnginePage::DesktopAudioVideoCapture:
      return {PermissionKind::ScreenCapture};
    case QWebEnginePage::Geolocation:
      return {PermissionKind::Geolocation};
    case QWebEnginePage::MouseLock:
      return {PermissionKind::PointerLock};
  }
  return {PermissionKind::Other};
}

}  // namespace

void install_permission_handler(QWebEnginePage* page) {
  if (!page) {
    permissions_log()->error("permissions: browser view unavailable: the main window has no page");
    return;
  }
  // The engine's clipboard switches hold for every frame of the view, whatever
  // its origin. Writing stays on for the page's copy buttons; reading is off, so
  // no frame can read the clipboard (the page pastes through `read_clipboard`).
  bool clipboard = decide_permission(kOwnOrigin, PermissionKind::ClipboardRead) == Decision::Allow;
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, clipboard);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);

  QObject::connect(
      page, &QWebEnginePage::featurePermissionRequested, page, [page](const QUrl& origin, Feature feature) {
        std::string text = origin.toString().toStdString();
        bool allow = true;
        for (PermissionKind kind : kinds_of(feature)) {
          if (decide_permission(text, kind) == Decision::Allow) continue;
          allow = false;
          permissions_log()->debug("permissions: denied {} to {}", kind_name(kind), text);
        }
        page->setFeaturePermission(
            origin, feature, allow ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
      });
}

}  // namespace zorvane::permissions
