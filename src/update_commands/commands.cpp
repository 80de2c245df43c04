/*
 * Runs the client's self-update from the endpoint query to the restart. Both commands take
 * serverUrl from their arguments and block on a thread of their own. Each builds a fresh Updater
 * through build_updater() and asks it for a release, so the install command relies on nothing an
 * earlier check found. It then keeps a fixed order: signed version, staged file, download,
 * signature over the whole file, cancellation, replacement, start, exit. A failure before the
 * replacement leaves the old executable in place, and the staged file goes with its object.
 */
#include "update_commands/commands.hpp"

#include <memory>

#include <curl/curl.h>

#include "build_settings.hpp"
#include "net/curl_https.hpp"
#include "shell/app_config.hpp"
#include "shell/target_log.hpp"
#include "shell/thread_task.hpp"
#include "trust/http_trust.hpp"

namespace zorvane::update_commands {

// A malformed key stops the build here instead of failing at a user's first update.
static_assert(minisign::valid_public_key_base64(build::kUpdatePublicKey),
              "ZORVANE_UPDATE_PUBKEY must be the Base64 of a minisign public-key file");

namespace {

using boost::asio::awaitable;

std::shared_ptr<spdlog::logger> log() { return shell::target_logger("zorvane_client_lib::update_commands"); }

// Carries the same three keys as the positive answer of check_client_update(), so a caller can
// read version and body without testing whether they exist.
Json not_available() {
  Json out = Json::object();
  out["available"] = false;
  out["version"] = nullptr;
  out["body"] = nullptr;
  return out;
}

// The URL parser's verdict on an absolute URL, any scheme.
std::optional<std::string> url_error(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return "out of memory";
  // The flag makes libcurl accept schemes it has no support for, so this judges the syntax of the
  // URL and does not reject it for an unfamiliar scheme.
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return std::string(curl_url_strerror(code)) + ": " + url;
  return std::nullopt;
}

// The Updater is local and gone on return, so its current version is handed out through `version`,
// which is written only when the check succeeded. A successful result may still hold no release.
Result<std::optional<Release>> checked_release(shell::AppHandle& app, const std::string& server_url,
                                               const UpdateOptions& options, const std::atomic<bool>& cancelled,
                                               std::string& version) {
  auto updater = build_updater(app, server_url, options);
  if (!updater) return fail(updater.error());
  auto release = updater->check(cancelled);
  if (!release) return fail("update check failed: " + release.error());
  version = updater->current_version();
  return std::move(*release);
}

}  // namespace

UpdateOptions client_update_options() {
  UpdateOptions options;
  options.service_host = build::service_host();
  options.limits.max_package_bytes = build::kUpdateMaxPackageBytes;
  return options;
}

Result<Updater> build_updater(shell::AppHandle& app, const std::string& server_url, const UpdateOptions& options) {
  const shell::AppConfig& config = app.config();
  // The version is the last path segment of the endpoint, so an unset one becomes "0.0.0" rather
  // than leaving the path to end in a slash.
  std::string version = config.version.empty() ? "0.0.0" : config.version;
  std::string base = server_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string endpoint = base + "/api/v1/client-update/" + update_target() + "/" + version;
  if (auto error = url_error(endpoint)) return fail("bad endpoint URL: " + *error);

  UpdaterBuilder builder(config.updater, version);
  if (auto set = builder.endpoints({endpoint}); !set) return fail("failed to set endpoints: " + set.error());

  // The service host is trusted by its fingerprint alone, recorded on first use as
  // the relay does; any other host (a package stored elsewhere, or a server URL that
  // is not the service host's) by the system's roots, at public addresses only.
  CertificateTrust trust;
  // The policy refers to `app` without owning it, so `app` must outlive the returned Updater and
  // anything else that shares the policy.
  trust.policy = std::make_shared<trust::CertificateStorePolicy>(app, options.service_host);
  trust.ca_file = options.ca_file;
  trust.connections = options.connections;
  trust.address_allowed = options.address_allowed;
  trust.resolve = options.resolve;
  builder.certificate_trust(std::move(trust))
      .limits(options.limits)
      .user_agent(config.product_name.empty() ? "zorvane/" + version
                                              : config.product_name + "/" + version + " (" + update_target() + ")");
  auto updater = builder.build();
  if (!updater) return fail("failed to build updater: " + updater.error());
  return updater;
}

Result<Json> check_client_update(shell::AppHandle& app, const std::string& server_url, const UpdateOptions& options,
                                 const std::atomic<bool>& cancelled) {
  std::string current;
  auto release = checked_release(app, server_url, options, cancelled, current);
  if (!release) return fail(release.error());
  // Equality of the two strings is the whole test here; no order of versions is worked out. An
  // offer of the running version counts as no update.
  if (!*release || (*release)->version == current) return not_available();
  Json out = Json::object();
  out["available"] = true;
  out["version"] = (*release)->version;
  out["body"] = (*release)->notes ? Json(*(*release)->notes) : Json(nullptr);
  return out;
}

Result<Json> download_and_install_update(shell::AppHandle& app, const std::string& server_url,
                                         const UpdateOptions& options, const std::atomic<bool>& cancelled) {
  auto updater = build_updater(app, server_url, options);
  if (!updater) return fail(updater.error());
  auto release = updater->check(cancelled);
  if (!release) return fail("update check failed: " + release.error());
  if (!*release) return fail("no update available");
  const Release& offered = **release;
  // Gives every later failure one prefix, which sets it apart from the errors of the check above.
  auto failed = [](const std::string& e) { return fail("download/install failed: " + e); };
  // Before anything is downloaded: the signature's own word on the version.
  if (auto bound = updater->check_signed_version(offered); !bound) return failed(bound.error());

  // The target is found before the download because the staged file must lie in its folder. A
  // missing executable or an unwritable folder therefore fails before the package is transferred.
  auto target = options.install_target();
  if (!target) return failed(target.error());
  auto staged = StagedPackage::create(target->executable);
  if (!staged) return failed(staged.error());

  log()->info("downloading client {} from {}", offered.version, offered.url);
  std::uint64_t downloaded = 0;  // this call's own counter
  // `length` is the size of one chunk, and the event carries the running sum: chunks of 100 and 50
  // bytes report 100 and then 150. `total` is null when the size was not announced.
  auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
    downloaded += length;
    Json progress = Json::object();
    progress["downloaded"] = downloaded;
    progress["installing"] = false;
    progress["total"] = total ? Json(*total) : Json(nullptr);
    app.emit("update-progress", progress);
  };
  auto on_finish = [&] {
    Json progress = Json::object();
    progress["installing"] = true;
    app.emit("update-progress", progress);
  };
  auto size = updater->download(offered, staged->fd(), on_chunk, on_finish, cancelled);
  if (!size) return failed(size.error());

  // Nothing becomes executable before the whole package verified.
  if (auto verified = minisign::verify_file(updater->public_key(), offered.signature, staged->path()); !verified)
    return failed(verified.error());
  // The last look at the cancel flag. From the next step on the executable may already be
  // replaced, so the sequence runs on to the start of the new client.
  if (cancelled.load()) return failed("the client is shutting down");
  if (auto installed = staged->install_over(target->executable); !installed) return failed(installed.error());
  log()->info("client {} installed over {}; starting it", offered.version, target->executable.string());
  // The start comes before exit() because the child is forked from this process. If it fails, the
  // new executable is already installed, and this client keeps running and reports the error.
  if (auto started = start_detached(*target, options.start_after_exit); !started) return failed(started.error());
  app.exit(0);
  return Json(nullptr);
}

void add_update_commands(shell::CommandTable& table, UpdateOptions options) {
  // Both rows and the bodies they move to other threads share one immutable copy of the options,
  // which lives as long as the last of them.
  auto shared = std::make_shared<const UpdateOptions>(std::move(options));
  table.add_task("check_client_update", [shared](shell::CommandContext& ctx) -> awaitable<Result<Json>> {
    auto url = ctx.args().text("serverUrl");
    if (!url) co_return Error{url.error()};
    shell::AppHandle& app = ctx.app;
    std::function<Result<Json>(const std::atomic<bool>&)> body =
        [&app, shared, url = std::move(*url)](const std::atomic<bool>& cancelled) {
          return check_client_update(app, url, *shared, cancelled);
        };
    auto result = co_await shell::run_on_thread<Json>(std::move(body));
    co_return result;
  });
  table.add_task("download_and_install_update", [shared](shell::CommandContext& ctx) -> awaitable<Result<Json>> {
    auto url = ctx.args().text("serverUrl");
    if (!url) co_return Error{url.error()};
    shell::AppHandle& app = ctx.app;
    std::function<Result<Json>(const std::atomic<bool>&)> body =
        [&app, shared, url = std::move(*url)](const std::atomic<bool>& cancelled) {
          return download_and_install_update(app, url, *shared, cancelled);
        };
    auto result = co_await shell::run_on_thread<Json>(std::move(body));
    // A failed install is logged as well as returned; a failed check goes back to the caller
    // alone.
    if (!result) log()->error("update failed: {}", result.error());
    co_return result;
  });
}

}  // namespace zorvane::update_commands
