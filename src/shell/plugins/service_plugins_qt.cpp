/*
 * Makes the tray icon and supplies the factories that build each service for a shell.
 * make_tray_icon settles over the session bus how messages will travel, and TrayNotifier later
 * reads that path back from the shell, so the notification service knows whether to escape a body.
 * The dialog and file system factories carry the same set of chosen paths.
 */
#include "shell/plugins/service_plugins_qt.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QUrl>

#include "shell/plugins/dialog_plugin_qt.hpp"
#include "shell/plugins/fs_plugin.hpp"
#include "shell/plugins/notification_plugin.hpp"
#include "shell/plugins/opener_plugin.hpp"
#include "shell/plugins/path_plugin.hpp"
#include "shell/plugins/process_plugin.hpp"
#include "shell/plugins/window_plugin_qt.hpp"

namespace zorvane::shell {
namespace {

// Notifications as messages of the client's tray icon (made by the setup hook).
class TrayNotifier : public Notifier {
 public:
  explicit TrayNotifier(const QtShell& shell) : shell_(shell) {}
  bool available() const override {
    // Asked afresh on each call, so the answer follows the shell's icon and the state of the
    // desktop's tray.
    return shell_.tray_icon() && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
  }
  NotificationPath path() const override { return shell_.tray_message_path(); }
  void show(const std::string& summary, const std::string& body) override {
    // The icon is looked up again here; without one the message is dropped silently.
    if (QSystemTrayIcon* icon = shell_.tray_icon()) {
      icon->showMessage(QString::fromStdString(summary), QString::fromStdString(body), QApplication::windowIcon());
    }
  }

 private:
  // Held by reference, so the shell must outlive the notifier.
  const QtShell& shell_;
};

// Whether a status notifier watcher on the bus has a host to show the icon.
bool status_notifier_host(const QDBusConnection& bus) {
  const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
  // The connection is tested first, since without one there is no bus interface to question.
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcher)) return false;
  QDBusMessage ask =
      QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  // The watcher's name serves twice: as the service called and, here, as the interface whose
  // property is read.
  ask << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
  // Blocks for up to 2000 ms. A timeout or an error leaves the reply invalid, which counts as no
  // host. Get wraps the property in a variant, hence the double unwrapping below.
  QDBusReply<QDBusVariant> registered = bus.call(ask, QDBus::Block, 2000);
  return registered.isValid() && registered.value().variant().toBool();
}

NotificationPath service_path(const QDBusConnection& bus) {
  QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                    "org.freedesktop.Notifications", "GetCapabilities");
  QDBusReply<QStringList> capabilities = bus.call(ask, QDBus::Block, 2000);
  // A failed or late reply counts as no markup, so the body is then sent unescaped.
  bool markup = capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup"));
  return markup ? NotificationPath::service_markup : NotificationPath::service_plain;
}

bool open_with_system(const std::string& url) {
  // Strict mode rejects a malformed URL where the default mode would try to repair it.
  QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  return parsed.isValid() && QDesktopServices::openUrl(parsed);
}

}  // namespace

TrayIcon make_tray_icon() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // On any platform other than xcb the first test decides, and the watcher is not asked.
  bool through_service = QGuiApplication::platformName() != QStringLiteral("xcb") || status_notifier_host(bus);
  NotificationPath path = through_service ? service_path(bus) : NotificationPath::balloon;
  // The icon has no parent, so its lifetime is in the hands of whoever receives this pointer.
  return {new QSystemTrayIcon(), path};
}

PluginFactory ServicePlugins::notification() const {
  return [](QtShell& s) { return std::make_unique<NotificationPlugin>(std::make_shared<TrayNotifier>(s)); };
}
PluginFactory ServicePlugins::opener() const {
  return [](QtShell&) { return std::make_unique<OpenerPlugin>(open_with_system); };
}
PluginFactory ServicePlugins::dialog() const {
  // Captures its own shared pointer, so the set stays alive after this ServicePlugins is gone.
  return [chosen = chosen](QtShell& s) { return std::make_unique<DialogPlugin>(s, chosen); };
}
PluginFactory ServicePlugins::fs() const {
  return [chosen = chosen](QtShell& s) { return std::make_unique<FsPlugin>(s, chosen); };
}
PluginFactory ServicePlugins::process() const {
  return [](QtShell& s) { return std::make_unique<ProcessPlugin>(s); };
}
PluginFactory ServicePlugins::path() const {
  return [](QtShell& s) { return std::make_unique<PathPlugin>(s); };
}
PluginFactory ServicePlugins::window() const {
  return [](QtShell& s) { return std::make_unique<WindowPlugin>(s); };
}

}  // namespace zorvane::shell
