#include "shell/shell_qt.hpp"

#include <cassert>
#include <filesystem>
#include <system_error>
#include <utility>

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QIcon>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QProcess>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include <spdlog/spdlog.h>

#include "shell/bridge_scripts.hpp"
#include "shell/call_args.hpp"
#include "shell/command_table.hpp"
#include "shell/embedded_files.hpp"
#include "shell/event_batch_qt.hpp"
#include "shell/grants.hpp"
#include "shell/paths.hpp"
#include "shell/render_path.hpp"

namespace zorvane::shell {

namespace {

constexpr const char* kOrigin = "app://main";

bool is_own_origin(const QUrl& url) { return url.scheme() == "app" && url.host() == "main"; }

class MainWindowHandle : public WindowHandle {
 public:
  MainWindowHandle(QtShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  void open_devtools() override {
    shell_.post([this] {
      if (!devtools_) {
        // A window of its own, owned by the main window: deleted with it, before
        // the engine's profiles go (a view left over makes the exit fail).
        devtools_ = new QWebEngineView(shell_.main_window());
        devtools_->setWindowFlag(Qt::Window);
        devtools_->setAttribute(Qt::WA_DeleteOnClose, false);
        devtools_->setWindowTitle("Developer Tools");
        devtools_->resize(1000, 700);
        shell_.main_view()->page()->setDevToolsPage(devtools_->page());
      }
      devtools_->show();
      devtools_->raise();
    });
  }

 private:
  QtShell& shell_;
  std::string label_;
  QPointer<QWebEngineView> devtools_;  // goes with the main window
};

QWebEngineScript make_script(const QString& name, const QString& source) {
  QWebEngineScript s;
  s.setName(name);
  s.setSourceCode(source);
  s.setInjectionPoint(QWebEngineScript::DocumentCreation);
  s.setWorldId(QWebEngineScript::MainWorld);
  s.setRunsOnSubFrames(false);
  return s;
}

QString read_resource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

}  // namespace

// ---- builder

ShellBuilder& ShellBuilder::plugin(PluginFactory factory) {
  plugins_.push_back(std::move(factory));
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

namespace {

// The renderer of the OpenGL context the application made to share with the
// engine; none when there is none or it cannot be made current.
std::optional<std::string> shared_context_renderer(std::string& failure) {
  QOpenGLContext* context = QOpenGLContext::globalShareContext();
  if (!context || !context->isValid()) {
    failure = "the application has no OpenGL context";
    return std::nullopt;
  }
  QOffscreenSurface surface;
  surface.setFormat(context->format());
  surface.create();
  if (!context->makeCurrent(&surface)) {
    failure = "its OpenGL context cannot be made current";
    return std::nullopt;
  }
  std::optional<std::string> renderer;
  if (const GLubyte* name = context->functions()->glGetString(GL_RENDERER))
    renderer = reinterpret_cast<const char*>(name);
  context->doneCurrent();
  if (!renderer) failure = "its OpenGL context names no renderer";
  return renderer;
}

// With hardware acceleration off, or where the only OpenGL rasterises on the CPU
// (or none can be read), the window is painted by the software scene graph, and
// the engine composites in software with it. A QT_QUICK_BACKEND the user set
// wins. Runs before the engine starts.
void choose_scene_graph(const QByteArray& engine_flags) {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) return;
  bool gpu_off = gpu_disabled(engine_flags.toStdString());
  std::string failure;
  std::optional<std::string> renderer = gpu_off ? std::nullopt : shared_context_renderer(failure);
  RenderChoice choice = choose_render_path(gpu_off, renderer);
  switch (choice.why) {
    case RenderChoice::Why::gpu:
      return;
    case RenderChoice::Why::gpu_disabled:
      spdlog::info("painting in software: hardware acceleration is off");
      break;
    case RenderChoice::Why::cpu_rasteriser:
      spdlog::info("painting in software: the OpenGL renderer {} runs on the CPU", *renderer);
      break;
    case RenderChoice::Why::probe_failed:
      spdlog::warn("painting in software: the OpenGL renderer could not be read ({})", failure);
      break;
  }
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace

Result<std::unique_ptr<QtShell>> ShellBuilder::build(AppConfig config, int& argc, char** argv) {
  if (config.windows.empty()) return fail("the configuration has no window");

  // The page's origin: a secure context whose storage persists.
  QWebEngineUrlScheme scheme("app");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);

  // The configured browser arguments go to the engine in place of any default line.
  const std::string& browser_args = config.windows.front().browser_arguments;
  if (!browser_args.empty()) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.isEmpty()) flags += ' ';
    flags += QByteArray::fromStdString(browser_args);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  }

  std::unique_ptr<QtShell> shell(new QtShell());
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  shell->qt_app_ = std::make_unique<QApplication>(argc, argv);
  shell->outbox_.set_window_thread(std::this_thread::get_id());
  choose_scene_graph(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
  QApplication::setApplicationName(QString::fromStdString(config.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(config.version));
  QApplication::setDesktopFileName(QString::fromStdString(config.identifier));
  QIcon icon;
  for (const char* file : {":/icons/32x32.png", ":/icons/128x128.png"}) icon.addFile(QString::fromLatin1(file));
  QApplication::setWindowIcon(icon);
  // Only the main window's close ends the process (see MainWindow::closeEvent).
  QApplication::setQuitOnLastWindowClosed(false);

  shell->config_ = std::move(config);
  shell->runtime_ = std::make_unique<Runtime>(std::max(2u, std::min(4u, std::thread::hardware_concurrency())));
  // The builder keeps nothing: what its handler, hook and factories hold is the
  // shell's from here, and goes in the shell's order of teardown.
  shell->handler_ = std::exchange(handler_, nullptr);
  shell->setup_ = std::exchange(setup_, nullptr);
  std::vector<PluginFactory> factories = std::exchange(plugins_, {});

  auto profile_dir = resolve_browser_profile_dir(shell->config_.identifier);
  if (!profile_dir) return fail(profile_dir.error());
  // The engine's disk cache keeps GET answers with their query strings, and the
  // media library's validate request carries its access token in the URL: the HTTP
  // cache stays in memory (the page's own files come from the compiled-in scheme),
  // and a disk cache an earlier version left behind goes before the profile opens.
  std::error_code cache_gone;
  std::filesystem::remove_all(*profile_dir / "cache", cache_gone);
  if (cache_gone) spdlog::warn("could not remove the browser's old disk cache: {}", cache_gone.message());
  shell->profile_ = new QWebEngineProfile(QStringLiteral("zorvane"), shell->qt_app_.get());
  shell->profile_->setPersistentStoragePath(QString::fromStdString((*profile_dir / "storage").string()));
  shell->profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  shell->profile_->setCachePath(QString::fromStdString((*profile_dir / "cache").string()));
  shell->profile_->installUrlSchemeHandler("app", new AppSchemeHandler(shell->config_, shell->profile_));
  auto* settings = shell->profile_->settings();
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

  for (auto& factory : factories) {
    auto p = factory(*shell);
    std::string name = p->name();
    shell->plugins_[name] = std::move(p);
  }
  return shell;
}

// ---- shell

// At quit no thread outlives what it uses, and nothing outlives the runtime whose
// executors it holds. So: first the runtime's threads end (its workers, its I/O
// thread and, through its task scope, every task with the threads it waits for:
// watchers, keyring calls); then what uses them goes (the plugins, whose request
// threads are joined, the window, the command table with its lanes' strands and
// the relays' sockets and timers) while the runtime's contexts still exist; the
// contexts go last. A strand or socket destroyed after its context would lock a
// mutex in freed memory.
QtShell::~QtShell() {
  if (runtime_) runtime_->stop();
  plugins_.clear();
  delete window_;
  window_ = nullptr;
  view_ = nullptr;
  handler_ = nullptr;
  setup_ = nullptr;
  runtime_.reset();
}

Plugin* QtShell::find_plugin(const std::string& name) const {
  auto it = plugins_.find(name);
  return it == plugins_.end() ? nullptr : it->second.get();
}

void QtShell::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      qt_app_.get(),
      [this, fn = std::move(fn)] {
        assert(!handling_call_ && "a nested event loop ran while a call was handled");
        fn();
      },
      Qt::QueuedConnection);
}

void QtShell::emit(const std::string& event, const Json& payload) {
  outbox_.send_event({event, payload.dump(-1, ' ', false, Json::error_handler_t::replace), false});
}

void QtShell::emit_text(const std::string& event, std::string text) {
  outbox_.send_event({event, std::move(text), true});
}

void QtShell::deliver_events(std::vector<PageOutbox::Event> events) {
  if (!bridge_) return;
  Q_EMIT bridge_->events(event_batch(events, next_event_id_));
}

Result<std::filesystem::path> QtShell::app_data_dir() const { return resolve_app_data_dir(config_.identifier); }
Result<std::filesystem::path> QtShell::app_log_dir() const { return resolve_app_log_dir(config_.identifier); }

void QtShell::exit(int code) {
  post([code] { QApplication::exit(code); });
}

void QtShell::restart() {
  post([] {
    QProcess::startDetached(QApplication::applicationFilePath(), QApplication::arguments().mid(1));
    QApplication::exit(0);
  });
}

int QtShell::run() {
  QTimer::singleShot(0, qt_app_.get(), [this] {
    create_main_window();
    if (setup_) {
      auto r = setup_(*this);
      if (!r) {
        spdlog::critical("Failed to setup app: {}", r.error());
        std::fflush(stderr);
        std::_Exit(101);
      }
    }
  });
  return QApplication::exec();
}

void QtShell::create_main_window() {
  const WindowConfig& wc = config_.windows.front();
  window_ = new MainWindow(*this);
  window_->setWindowTitle(QString::fromStdString(wc.title));
  window_->setMinimumSize(static_cast<int>(wc.min_width), static_cast<int>(wc.min_height));
  window_->resize(static_cast<int>(wc.width), static_cast<int>(wc.height));
  window_handle_ = std::make_shared<MainWindowHandle>(*this, wc.label);

  view_ = new QWebEngineView(window_);
  auto* page = new ShellPage(profile_, view_);
  view_->setPage(page);
  window_->setCentralWidget(view_);

  bridge_ = new Bridge(*this);
  bridge_->setParent(view_);
  // The view deletes it (at the window's close): nothing is sent to it after that.
  QObject::connect(bridge_, &QObject::destroyed, qt_app_.get(), [this] { bridge_ = nullptr; });
  channel_ = new QWebChannel(view_);
  channel_->registerObject(QStringLiteral("bridge"), bridge_);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);

  auto* scripts = &page->scripts();
  QString channel_js = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  scripts->insert(make_script("zorvane-webchannel", channel_js));
  scripts->insert(make_script("zorvane-internals", QString::fromStdString(bridge_internals_script())));
  scripts->insert(make_script("zorvane-core", QString::fromStdString(core_interface_script())));
  int n = 0;
  for (const auto& s : config_.service_scripts) {
    scripts->insert(make_script(QString("zorvane-service-%1").arg(n++), QString::fromStdString(s)));
  }
  scripts->insert(make_script("zorvane-opener", QString::fromStdString(opener_click_script())));

  if (wc.center) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = window_->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      window_->move(frame.topLeft());
    }
  }
  view_->setUrl(QUrl(QString("%1/%2").arg(kOrigin, QString::fromStdString(wc.url))));
  window_->show();
}

// An answer given while its call is handled rides on the call's reply
// (PageOutbox::answer). That keeps the page's order only because no nested event
// loop runs here: no command may spin one (a modal exec(), a loop that waits), or
// what was posted meanwhile would reach the page before this reply.
QString QtShell::handle_call(const QString& command, const QString& args_json, const QString& call_id) {
  assert(!handling_call_ && "a call was handled inside another");
  auto call = std::make_shared<PageOutbox::Call>();
  handling_call_ = true;
  dispatch_call(command, args_json, call_id, call);
  handling_call_ = false;
  auto direct = call->close();
  if (!direct) return {};  // the answer follows as `answered`
  QString reply = QString::fromStdString(direct->json);
  reply.prepend(direct->ok ? u'1' : u'0');
  return reply;
}

void QtShell::dispatch_call(const QString& command, const QString& args_json, const QString& call_id,
                            const std::shared_ptr<PageOutbox::Call>& call) {
  Invocation inv;
  inv.command = command.toStdString();
  inv.window = window_handle_;
  inv.responder = Responder([this, call_id, call](bool ok, Json value) {
    outbox_.answer(call, ok, value.dump(-1, ' ', false, Json::error_handler_t::replace),
                   [this, call_id](bool ok, std::string json) {
                     if (bridge_) Q_EMIT bridge_->answered(call_id, ok, QString::fromStdString(json));
                   });
  });
  // Calls come only from the main frame (the bridge is injected nowhere else);
  // the frame must still be showing our own page.
  bool own_page = view_ && is_own_origin(view_->page()->url());
  if (!own_page) {
    inv.responder.reject("calls are accepted only from the page of app://main");
    return;
  }
  auto args = decode_call_args(args_json.toStdString());
  if (!args) {
    inv.responder.reject(refused_args_text(inv.command, args.error()));
    return;
  }
  inv.args = std::move(*args);

  if (auto service = split_plugin_command(inv.command)) {
    auto scope = config_.grants.check(inv.command, window_handle_->label(), own_page);
    Plugin* plugin = scope ? find_plugin(service->first) : nullptr;
    if (!scope || !plugin) {
      inv.responder.reject(Grants::refusal(inv.command));
      return;
    }
    PluginCall call{service->second, std::move(inv.args), std::move(*scope), inv.window, inv.responder};
    try {
      plugin->handle(std::move(call));
    } catch (const std::exception& e) {
      inv.responder.reject(e.what());
    }
    return;
  }
  std::string name = inv.command;
  Responder responder = inv.responder;
  if (!handler_ || !handler_(std::move(inv), *this)) responder.reject(command_not_found(name));
}

// ---- bridge, page, scheme, window

QString Bridge::invoke(const QString& command, const QString& args_json, const QString& call_id) {
  return shell_.handle_call(command, args_json, call_id);
}

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent),
      audio_threads_("/proc", static_cast<int>(QCoreApplication::applicationPid()), make_realtime),
      audio_scan_(new QTimer(this)) {
  // While the page plays sound the engine's audio threads are raised, those it
  // starts later (another voice, another device) within a few seconds.
  audio_scan_->setInterval(std::chrono::seconds(5));
  connect(audio_scan_, &QTimer::timeout, this, [this] { audio_threads_.scan(); });
  connect(this, &QWebEnginePage::recentlyAudibleChanged, this, [this](bool audible) {
    if (!audible) return audio_scan_->stop();
    audio_threads_.scan();
    audio_scan_->start();
  });
  // New windows never open inside the client: web links go to the system browser.
  connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    if (url.scheme() == "http" || url.scheme() == "https") QDesktopServices::openUrl(url);
  });
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (!is_main_frame) return true;  // frames are governed by the page's frame-src
  if (is_own_origin(url)) return true;
  if (type == NavigationTypeLinkClicked && (url.scheme() == "http" || url.scheme() == "https")) {
    QDesktopServices::openUrl(url);
  }
  spdlog::warn("refused navigation of the main frame away from {}", kOrigin);
  return false;
}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                         const QString& source) {
  // The page mirrors each of its log entries here; converting them costs the window
  // thread, which carries the page's events, even when the native log drops them.
  if (!spdlog::should_log(spdlog::level::debug)) return;
  spdlog::debug("page console [{}] {}:{} {}", static_cast<int>(level), source.toStdString(), line,
                message.toStdString());
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != "main") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto served = config_.assets.serve(url.path(QUrl::FullyEncoded).toStdString());
  if (!served) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  std::string body = std::move(served->bytes);
  if (served->key.size() >= 5 && served->key.compare(served->key.size() - 5, 5, ".html") == 0 &&
      !config_.content_security_policy.empty()) {
    std::string policy = policy_with_hashes(config_.content_security_policy, config_.assets.hashes_for(served->key));
    body = inject_policy_meta(body, policy);
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(body));
  job->reply(QByteArray::fromStdString(served->content_type), buffer);
}

MainWindow::MainWindow(QtShell& shell) : shell_(shell) { setObjectName("main"); }

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing the main window ends the client; it never lives on in the tray.
  event->accept();
  shell_.exit(0);
}

}  // namespace zorvane::shell
