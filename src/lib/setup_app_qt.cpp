#include "lib/setup_app_qt.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWebEngineView>

#include "lib/native_log.hpp"
#include "lib/tray.hpp"
#include "permissions/permission_handler_qt.hpp"
#include "shell/plugins/service_plugins_qt.hpp"
#include "shell/plugins/window_plugin_qt.hpp"

namespace zorvane::lib {
namespace {

class QtTrayHost : public TrayHost {
 public:
  explicit QtTrayHost(shell::QtShell& shell) : shell_(shell) {}
  bool has_main_window() const override { return shell_.main_window() != nullptr; }
  bool main_window_visible() const override { return shell_.main_window()->isVisible(); }
  void hide_main_window() override { shell_.main_window()->hide(); }
  void show_main_window() override {
    QMainWindow* w = shell_.main_window();
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
  }
  void focus_main_window() override {
    QMainWindow* w = shell_.main_window();
    w->raise();
    w->activateWindow();
  }
  bool tray_available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void emit(const std::string& event, const Json& payload) override { shell_.emit(event, payload); }
  void exit(int code) override { shell_.exit(code); }

 private:
  shell::QtShell& shell_;
};

QAction* add_item(QMenu* menu, const TrayMenuItem& item, TrayHost& host) {
  QAction* action = menu->addAction(QString::fromUtf8(item.text));
  action->setObjectName(QString::fromUtf8(item.id));
  QObject::connect(action, &QAction::triggered, action,
                   [&host, id = std::string(item.id)] { on_tray_menu_event(host, id); });
  return action;
}

}  // namespace

Result<void> build_tray(shell::QtShell& shell) {
  static QtTrayHost host(shell);
  // The menu is a top-level widget; like the icon it lives as long as the process.
  auto* menu = new QMenu();
  add_item(menu, kShowHideItem, host);
  QMenu* status = menu->addMenu(QString::fromUtf8(kStatusMenuText));
  for (const auto& item : kStatusItems) add_item(status, item, host);
  add_item(menu, kQuitItem, host);

  // Unparented, like the menu: as a child of the application it would be
  // destroyed after the application has torn down its widgets (a crash at exit).
  auto [tray, message_path] = shell::make_tray_icon();
  if (!QApplication::windowIcon().isNull()) tray->setIcon(QApplication::windowIcon());
  tray->setToolTip(QString::fromUtf8(kTrayTooltip));
  tray->setContextMenu(menu);
  QObject::connect(tray, &QSystemTrayIcon::activated, tray, [menu](QSystemTrayIcon::ActivationReason reason) {
    TrayIconEvent event;
    switch (reason) {
      case QSystemTrayIcon::Trigger:
        // The menu opens on a left click too, as on a right one.
        menu->popup(QCursor::pos());
        break;
      case QSystemTrayIcon::DoubleClick:
        event.kind = TrayIconEventKind::DoubleClick;
        break;
      case QSystemTrayIcon::MiddleClick:
        event.button = TrayButton::Middle;
        break;
      default:
        event.button = TrayButton::Right;
        break;
    }
    on_tray_icon_event(host, event);
  });
  tray->show();
  shell.set_tray_icon(tray, message_path);  // notifications are shown as its messages
  return {};
}

Result<void> setup_app(shell::QtShell& shell) {
  install_native_logger(log_settings_from_environment());  // a second install changes nothing
  if (auto tray = build_tray(shell); !tray) return tray;
  if (shell.main_window()) {
    shell.post([&shell] {
      QWebEngineView* view = shell.main_view();
      permissions::install_permission_handler(view ? view->page() : nullptr);
    });
    shell::install_window_events(shell);
  }
  return {};
}

}  // namespace zorvane::lib
