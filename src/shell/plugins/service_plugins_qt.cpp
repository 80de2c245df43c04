#include "shell/plugins/service_plugins_qt.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDesktopServices>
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
    return shell_.tray_icon() && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
  }
  // Qt hands the message to the desktop's notification server when a status
  // notifier host is registered (its own balloon shows text as text otherwise).
  bool reads_markup() const override {
    QDBusInterface watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                           QDBusConnection::sessionBus());
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
  }
  void show(const std::string& title, const std::string& body) override {
    if (QSystemTrayIcon* icon = shell_.tray_icon()) {
      icon->showMessage(QString::fromStdString(title), QString::fromStdString(body), QApplication::windowIcon());
    }
  }

 private:
  const QtShell& shell_;
};

bool open_with_system(const std::string& url) {
  QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  return parsed.isValid() && QDesktopServices::openUrl(parsed);
}

}  // namespace

PluginFactory ServicePlugins::notification() const {
  return [](QtShell& s) { return std::make_unique<NotificationPlugin>(std::make_shared<TrayNotifier>(s)); };
}
PluginFactory ServicePlugins::opener() const {
  return [](QtShell&) { return std::make_unique<OpenerPlugin>(open_with_system); };
}
PluginFactory ServicePlugins::dialog() const {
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
