/*
 * Assembles the configuration the shell starts the client with: one window, the page's content
 * security policy, the grants that decide which service operations the page may call, and small
 * scripts that expose those services to it. Build settings supply the version, hosts and update
 * key. The grants and the scripts meet in one naming scheme, "plugin:service|operation", so both
 * sides must spell a name alike. A window label or version of the wrong form makes the assembly
 * fail instead of giving a configuration.
 */
#include "lib/app_context.hpp"

#include <regex>

#include "build_settings.hpp"
#include "trust/http_trust.hpp"

namespace zorvane::lib {

// Fetch directives that are not listed, such as manifest-src, fall back to default-src 'self'.
// base-uri has no such fallback: without its entry a base element could point the page's relative
// URLs at another origin.
std::string content_security_policy() {
  const std::string directives[] = {
      "default-src 'self'",
      "script-src 'self' 'wasm-unsafe-eval'",
      "style-src 'self' 'unsafe-inline'",
      // Our bridge is not an http origin, so connect-src has no entry for it. Loopback
      // is the voice relay's alone (its WebSocket, and the HTTP requests the media
      // client sends the same way); the page dials no other port there.
      "connect-src 'self' https: wss: http://127.0.0.1:* ws://127.0.0.1:*",
      // Images of other hosts reach the page as data URLs through the HTTP
      // service; only the video site's stills load directly.
      std::string("img-src 'self' data: blob: https://") + build::kVideoImageHost,
      "media-src 'self' blob:",
      "font-src 'self'",
      "object-src 'none'",
      "base-uri 'self'",
      std::string("frame-src ") + build::kVideoFrameOrigins,
  };
  std::string out;
  for (const auto& d : directives) {
    // The separator goes in front of each directive but the first, so the text starts "default-src
    // 'self'; script-src 'self'" and ends without a semicolon.
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

// Lists, operation by operation, what window "main" may call; a new call from the page needs its
// name added here. File and HTTP request operations carry a scope as well, which limits the paths
// or URLs they apply to.
shell::Grants main_window_grants() {
  shell::Grants g;
  const std::string main = "main";
  // Grants without a scope of their own: grant_all("event", {"emit"}) grants "plugin:event|emit"
  // to "main".
  auto grant_all = [&](const std::string& service, std::initializer_list<const char*> ops) {
    for (const char* op : ops) g.grant("plugin:" + service + "|" + op, main);
  };
  grant_all("app",
            {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "app_version"});
  grant_all("event", {"emit", "emit_to", "listen", "unlisten"});
  grant_all("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  grant_all("menu", {"append",
                     "create_default",
                     "get",
                     "insert",
                     "is_checked",
                     "is_enabled",
                     "items",
                     "new",
                     "popup",
                     "prepend",
                     "remove",
                     "remove_at",
                     "set_accelerator",
                     "set_as_app_menu",
                     "set_as_help_menu_for_nsapp",
                     "set_as_window_menu",
                     "set_as_windows_menu_for_nsapp",
                     "set_checked",
                     "set_enabled",
                     "set_icon",
                     "set_text",
                     "text"});
  grant_all("path",
            {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  grant_all("resources", {"close"});
  grant_all("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                     "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  grant_all("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  grant_all("window", {"available_monitors",
                       "current_monitor",
                       "cursor_position",
                       "get_all_windows",
                       "inner_position",
                       "inner_size",
                       "is_always_on_top",
                       "is_closable",
                       "is_decorated",
                       "is_enabled",
                       "is_focused",
                       "is_fullscreen",
                       "is_maximizable",
                       "is_maximized",
                       "is_minimizable",
                       "is_minimized",
                       "is_resizable",
                       "is_visible",
                       "monitor_from_point",
                       "outer_position",
                       "outer_size",
                       "primary_monitor",
                       "scale_factor",
                       "theme",
                       "title",
                       "internal_toggle_maximize"});
  // Grants add up in `g`, so this list extends the one above for the same service with calls that
  // move, size, show or hide the window.
  grant_all("window",
            {"center", "hide", "maximize", "request_user_attention", "set_focus", "set_position", "set_size", "show"});
  grant_all("dialog", {"ask", "confirm", "message", "open", "save"});
  grant_all("global-shortcut", {"is_registered", "register", "unregister", "unregister_all"});
  grant_all("notification",
            {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
             "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
             "register_listener", "remove_active", "request_permission", "show"});
  grant_all("opener", {"open_url", "reveal_item_in_dir"});
  grant_all("process", {"restart"});
  grant_all("updater", {"check", "download", "download_and_install", "install"});
  // The key-value store is not granted: it would let the page rewrite the
  // certificate and settings stores behind the native commands.

  // File system: the log folder for the log writer, chosen paths for downloads.
  for (const char* op : {"write_text_file", "mkdir", "exists", "read_dir", "remove", "read_text_file"}) {
    // Each operation gets a scope id of its own over the same folder pattern: "mkdir" defines
    // "fs-applog-mkdir" and ties "plugin:fs|mkdir" to it.
    std::string id = std::string("fs-applog-") + op;
    g.define_scope(id, shell::Scope{{"$APPLOG/**"}, {}});
    g.grant(std::string("plugin:fs|") + op, main, id);
  }
  // One scope shared by the three writing operations below, unlike the log folder's scope per
  // operation.
  g.define_scope("fs-chosen-paths", shell::Scope{{"$CHOSEN"}, {}});
  for (const char* op : {"write_file", "open", "write"})
    g.grant(std::string("plugin:fs|") + op, main, "fs-chosen-paths");
  for (const char* op : {"read_file", "read_text_file_lines", "read_text_file_lines_next"}) {
    g.grant(std::string("plugin:fs|") + op, main);  // admitted, but no path is in scope
  }

  // A download writes only where the save dialog pointed (the plugin checks the path).
  for (const char* op : {"fetch", "fetch_send", "fetch_read_body", "download"}) {
    std::string id = std::string("http-") + op;
    // One pattern is written with a port and one without; neither names plain http.
    g.define_scope(id, shell::Scope{{"https://*:*", "https://*"}, {}});
    g.grant(std::string("plugin:http|") + op, main, id);
  }
  // Cancelling takes no scope, unlike the requests above.
  grant_all("http", {"fetch_cancel", "fetch_cancel_body"});
  g.define_service_scope("opener", shell::Scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}});
  return g;
}

// Giving this function and client_command_table the same `connections` lets the page's requests
// and the update check share open connections to the service host. The pointer may be null, which
// is the default.
shell::HttpPluginOptions client_http_options(const shell::AppHandle& app,
                                             std::shared_ptr<net::PinnedConnections> connections) {
  shell::HttpPluginOptions options;
  options.certificates = std::make_shared<trust::CertificateStorePolicy>(app, build::service_host());
  options.connections = std::move(connections);
  return options;
}

namespace {
// Accepts exactly three dot-separated numbers without leading zeros: "1.10.0" passes, while
// "1.02.0", "1.2" and "1.2.0-beta" do not.
bool valid_semver(const std::string& v) {
  // Static, so the pattern is compiled once, at the first call.
  static const std::regex re(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$)");
  return std::regex_match(v, re);
}

std::vector<std::string> service_scripts() {
  // Page-visible interfaces of the shell's services, each defined only when the
  // core interface is present. The page's own script does not use them.
  std::vector<std::string> out;
  // An interface here grants nothing by itself: "store" is in this list although
  // main_window_grants gives it no operation.
  for (const char* service :
       {"dialog", "fs", "global-shortcut", "http", "notification", "opener", "process", "store", "updater"}) {
    std::string key = service;
    // A hyphen cannot stand in a dotted JavaScript name, so "global-shortcut" becomes the property
    // global_shortcut. The command keeps the hyphen, as in "plugin:global-shortcut|register",
    // because the grants are spelled that way.
    for (auto& c : key)
      if (c == '-') c = '_';
    // The frozen object keeps page code from replacing `invoke` on it. The core interface is
    // looked up at each call, not when the script runs.
    out.push_back("if (window.__ZORVANE__ && window.__ZORVANE__.core) { window.__ZORVANE__." + key +
                  " = Object.freeze({ invoke: (op, args) => window.__ZORVANE__.core.invoke('plugin:" + service +
                  "|' + op, args) }); }");
  }
  return out;
}
}  // namespace

Result<shell::AppConfig> build_app_context(shell::EmbeddedFiles assets) {
  shell::AppConfig c{.assets = std::move(assets)};
  c.product_name = "Zorvane";
  c.version = build::kVersion;
  c.identifier = "com.zorvane.client";

  shell::WindowConfig w;
  // The grants are made out to "main", so a new label here must be changed in main_window_grants
  // too.
  w.label = "main";
  w.url = "index.html";
  w.title = "Zorvane";
  // A Chromium switch: media may start with sound before the user has clicked in the page.
  w.browser_arguments = "--autoplay-policy=no-user-gesture-required";
  w.min_width = 940;
  w.min_height = 500;
  w.width = 1280;
  w.height = 720;
  w.center = true;
  // "main" passes. The check stops an edit that brings in a space, a dot or an empty label.
  if (!std::regex_match(w.label, std::regex("^[a-zA-Z0-9_-]+$"))) return fail("invalid window label pattern");
  c.windows.push_back(w);

  c.content_security_policy = content_security_policy();
  c.freeze_prototype = false;
  c.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"};
  c.updater = shell::UpdaterConfig{{}, build::kUpdatePublicKey, "quiet"};
  c.package = shell::PackageInfo{"Zorvane", build::kVersion, "", "zorvane Desktop Client", "zorvane-client"};
  // The version comes from the build settings, so a build numbered with a suffix such as "-rc1"
  // fails here, with the version in the error text.
  if (!valid_semver(c.package.version)) return fail("invalid package version " + c.package.version);
  c.grants = main_window_grants();
  c.service_scripts = service_scripts();
  return c;
}

}  // namespace zorvane::lib
