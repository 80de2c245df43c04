#pragma once
// Factories of the shell services registered at start-up. The dialog and the
// file system service share the set of paths the save dialog has returned.
#include <memory>

#include "shell/plugins/path_scope.hpp"
#include "shell/shell_qt.hpp"

namespace zorvane::shell {

// Makes the client's tray icon, with the way Qt will send its messages, found out
// as Qt finds it out when it makes the icon: through the desktop's notification
// service when a status notifier watcher with a host is on the session bus (always
// away from X11), else as its own balloon. Asks the service once whether it reads
// markup.
struct TrayIcon {
  QSystemTrayIcon* icon;
  NotificationPath path;
};
TrayIcon make_tray_icon();

struct ServicePlugins {
  std::shared_ptr<ChosenPaths> chosen = std::make_shared<ChosenPaths>();

  PluginFactory notification() const;
  PluginFactory opener() const;
  PluginFactory dialog() const;
  PluginFactory fs() const;
  PluginFactory process() const;
  PluginFactory path() const;
  PluginFactory window() const;
};

}  // namespace zorvane::shell
