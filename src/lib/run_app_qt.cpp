#include "lib/run_app_qt.hpp"

#include <pthread.h>

#include <QtGlobal>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "lib/app_context.hpp"
#include "lib/client_commands.hpp"
#include "lib/settings_store.hpp"
#include "lib/setup_app_qt.hpp"
#include "net/pinned_connections.hpp"
#include "platform/clipboard_formats_qt.hpp"
#include "shell/core_plugins.hpp"
#include "shell/paths.hpp"
#include "shell/plugins/global_shortcut_plugin.hpp"
#include "shell/plugins/http_plugin.hpp"
#include "shell/plugins/service_plugins_qt.hpp"
#include "shell/quit_signals_qt.hpp"
#include "shell/shell_qt.hpp"
#include "shell/target_log.hpp"

// The icons' compiled resource sits in a static library, where nothing refers
// to it: without this call the linker leaves it out and the icons are empty.
static void load_config_resources() { Q_INIT_RESOURCE(config); }

namespace zorvane::lib {
namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

struct StartupJob {
  shell::EmbeddedFiles assets;
  std::optional<Result<shell::AppConfig>> result;
};

void* build_config_thread(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  pthread_setname_np(pthread_self(), "create-config");
  job->result.emplace(build_app_context(job->assets));
  if (!job->result->ok()) std::cerr << "building the configuration failed: " << job->result->error() << "\n";
  return nullptr;
}

// Runs the configuration builder on its own thread with an 8 MiB stack.
Result<shell::AppConfig> build_config_on_startup_thread(shell::EmbeddedFiles assets) {
  StartupJob job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    return fail("the compiled configuration failed during its creation");
  }
  return std::move(*job.result);
}

shell::PluginFactory unavailable(const char* name) {
  return [name](shell::QtShell&) { return std::make_unique<shell::UnavailablePlugin>(name); };
}

}  // namespace

int run_app(int argc, char** argv) {
  shell::ServicePlugins services;  // the dialog, fs and downloads share the chosen paths

  // The update check and the page's requests to the service host share connections.
  auto connections = std::make_shared<net::PinnedConnections>();
  shell::ShellBuilder builder;
  // Services, in registration order.
  builder.plugin(unavailable("store"))
      .plugin([](shell::QtShell&) { return std::make_unique<shell::GlobalShortcutPlugin>(); })
      .plugin(services.notification())
      .plugin([connections, chosen = services.chosen](shell::QtShell& s) {
        auto options = client_http_options(s, connections);
        options.chosen = chosen;
        return std::make_unique<shell::HttpPlugin>(std::move(options));
      })
      .plugin(services.opener())
      .plugin(services.dialog())
      .plugin(services.fs())
      .plugin(unavailable("updater"))
      .plugin(services.process());
  // The shell's own core services.
  builder.plugin([](shell::QtShell& s) { return std::make_unique<shell::AppInfoPlugin>(s.config()); })
      .plugin([](shell::QtShell& s) { return std::make_unique<shell::EventPlugin>(s); })
      .plugin(services.path())
      .plugin(services.window());
  builder.invoke_handler(
      [table = std::make_shared<const shell::CommandTable>(
           client_command_table(platform::make_qt_clipboard_formats(), connections))](
          shell::Invocation inv, shell::QtShell& app) { return shell::dispatch_command(std::move(inv), app, *table); });
  builder.setup(setup_app);

  auto config = build_config_on_startup_thread(shell::compiled_embedded_files());
  if (!config) {
    std::cerr << config.error() << "\n";
    return 101;
  }
  load_config_resources();
  // Choices that take effect at the next start go to the engine before it starts.
  if (auto data = shell::resolve_app_data_dir(config->identifier)) {
    auto flags = startup_engine_flags(*data / kSettingsFile);
    auto& args = config->windows.front().browser_arguments;
    if (!flags.empty()) args += (args.empty() ? "" : " ") + flags;
  }
  auto built = builder.build(std::move(*config), argc, argv);
  if (!built) {
    std::cerr << "running the application failed: " << built.error() << "\n";
    return 101;
  }
  // A termination signal quits as the tray's Quit does: the page's storage is
  // written and the relays end on the way out.
  shell::QtShell& app = **built;
  auto quit_signals = shell::QuitSignals::install([&app](int signal) {
    shell::target_logger("zorvane_client_lib")->info("quitting on signal {}", signal);
    app.exit(0);
  });
  if (!quit_signals) std::cerr << "termination signals are not watched: " << quit_signals.error() << "\n";
  // The shell's end sets the order of teardown (QtShell::~QtShell): nothing of
  // the client is left for static destructors that a thread may still touch.
  return (*built)->run();
}

}  // namespace zorvane::lib
