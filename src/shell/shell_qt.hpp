#pragma once
// Our webview shell on Qt WebEngine: the application builder, the main window
// with its browser view, the app://main origin and the bridge to the page.
#include <QMainWindow>
#include <QObject>
#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/app_handle.hpp"
#include "shell/audio_threads.hpp"
#include "shell/invocation.hpp"
#include "shell/page_outbox.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins/notification_plugin.hpp"

class QApplication;
class QSystemTrayIcon;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QTimer;

namespace zorvane::shell {

class QtShell;

using PluginFactory = std::function<std::unique_ptr<Plugin>(QtShell&)>;
// Answers a call of one of the client's own commands; false when it has no such command.
using InvokeHandler = std::function<bool(Invocation, QtShell&)>;
using SetupHook = std::function<Result<void>(QtShell&)>;

class ShellBuilder {
 public:
  ShellBuilder& plugin(PluginFactory factory);
  ShellBuilder& invoke_handler(InvokeHandler handler);
  ShellBuilder& setup(SetupHook hook);
  // Creates the event loop and the registered services; the window comes when the
  // loop is ready. Hands everything registered to the shell: build once.
  Result<std::unique_ptr<QtShell>> build(AppConfig config, int& argc, char** argv);

 private:
  std::vector<PluginFactory> plugins_;
  InvokeHandler handler_;
  SetupHook setup_;
};

// The web channel object the page's bridge talks to.
class Bridge : public QObject {
  Q_OBJECT
 public:
  explicit Bridge(QtShell& shell) : shell_(shell) {}
  // `call_id` is the page's own, unique across page loads; answered echoes it.
  // An answer given at once comes back as the reply instead: "1" or "0" (ok or
  // not) before its JSON text; an empty reply means `answered` follows.
  Q_INVOKABLE QString invoke(const QString& command, const QString& args_json, const QString& call_id);

 Q_SIGNALS:
  void answered(const QString& call_id, bool ok, const QString& json);
  // A batch of events, three entries each: the name, the event id, and the
  // payload after a "j" (JSON text) or a "t" (a text, as it is).
  void events(const QStringList& batch);

 private:
  QtShell& shell_;
};

class ShellPage : public QWebEnginePage {
  Q_OBJECT
 public:
  ShellPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  AudioThreadRaiser audio_threads_;
  QTimer* audio_scan_;
};

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit AppSchemeHandler(const AppConfig& config, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), config_(config) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AppConfig& config_;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QtShell& shell);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QtShell& shell_;
};

class QtShell : public AppHandle {
 public:
  ~QtShell() override;

  void emit(const std::string& event, const Json& payload) override;
  void emit_text(const std::string& event, std::string text) override;
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> app_log_dir() const override;
  Runtime& runtime() override { return *runtime_; }
  const AppConfig& config() const override { return config_; }
  void exit(int code) override;
  void restart() override;

  // Runs `fn` on the window thread, after everything posted before it.
  void post(std::function<void()> fn);
  int run();

  QMainWindow* main_window() const { return window_; }
  QWebEngineView* main_view() const { return view_; }
  QWebEngineProfile* profile() const { return profile_; }
  std::shared_ptr<WindowHandle> main_window_handle() const { return window_handle_; }
  // The client's icon in the notification area, once the setup hook has made it,
  // and the way its messages reach the desktop (make_tray_icon tells both).
  QSystemTrayIcon* tray_icon() const { return tray_icon_; }
  NotificationPath tray_message_path() const { return tray_message_path_; }
  void set_tray_icon(QSystemTrayIcon* icon, NotificationPath path) {
    tray_icon_ = icon;
    tray_message_path_ = path;
  }
  Plugin* find_plugin(const std::string& name) const;

 private:
  friend class ShellBuilder;
  friend class Bridge;
  QtShell() = default;
  void create_main_window();
  QString handle_call(const QString& command, const QString& args_json, const QString& call_id);
  void dispatch_call(const QString& command, const QString& args_json, const QString& call_id,
                     const std::shared_ptr<PageOutbox::Call>& call);

  AppConfig config_{.assets = EmbeddedFiles(nullptr, 0, nullptr, 0)};
  std::unique_ptr<QApplication> qt_app_;
  std::unique_ptr<Runtime> runtime_;
  QWebEngineProfile* profile_ = nullptr;
  MainWindow* window_ = nullptr;
  QWebEngineView* view_ = nullptr;
  Bridge* bridge_ = nullptr;
  QWebChannel* channel_ = nullptr;
  std::shared_ptr<WindowHandle> window_handle_;
  QSystemTrayIcon* tray_icon_ = nullptr;
  NotificationPath tray_message_path_ = NotificationPath::balloon;
  std::map<std::string, std::unique_ptr<Plugin>> plugins_;
  InvokeHandler handler_;
  SetupHook setup_;
  int next_event_id_ = 1;
  bool handling_call_ = false;  // handle_call is running (window thread)
  void deliver_events(std::vector<PageOutbox::Event> events);
  PageOutbox outbox_{[this](std::function<void()> fn) { post(std::move(fn)); },
                     [this](std::vector<PageOutbox::Event> events) { deliver_events(std::move(events)); }};
};

}  // namespace zorvane::shell
