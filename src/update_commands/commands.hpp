#pragma once
// The update commands: check_client_update answers whether the service offers a
// newer client; download_and_install_update checks again, downloads the package
// with "update-progress" events, verifies it, installs it, starts the new client
// and ends this one with exit code 0.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "net/pinned_connections.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_table.hpp"
#include "update_commands/installer.hpp"
#include "update_commands/updater.hpp"

namespace zorvane::update_commands {

struct UpdateOptions {
  UpdaterLimits limits;
  std::string service_host;            // the one host whose certificate is pinned
  std::optional<std::string> ca_file;  // roots of the other hosts (tests)
  // The addresses other hosts may be reached at, and how their names are looked up.
  net::AddressFilter address_allowed = net::is_public_address;
  net::Resolver resolve = net::system_resolve;
  // Open connections to the service host, shared with the page's HTTP service.
  std::shared_ptr<net::PinnedConnections> connections;
  std::function<Result<InstallTarget>()> install_target = running_executable;
  bool start_after_exit = true;  // the new client starts once this process has ended
};

// The options of the running client: the build's limits and service host.
UpdateOptions client_update_options();

// The endpoint, the updater settings and the certificate trust for `server_url`,
// with the commands' first three error texts.
Result<Updater> build_updater(shell::AppHandle& app, const std::string& server_url, const UpdateOptions& options);

// The command bodies; they block, so the rows run them on threads of their own.
Result<Json> check_client_update(shell::AppHandle& app, const std::string& server_url, const UpdateOptions& options,
                                 const std::atomic<bool>& cancelled);
Result<Json> download_and_install_update(shell::AppHandle& app, const std::string& server_url,
                                         const UpdateOptions& options, const std::atomic<bool>& cancelled);

void add_update_commands(shell::CommandTable& table, UpdateOptions options = client_update_options());

}  // namespace zorvane::update_commands
