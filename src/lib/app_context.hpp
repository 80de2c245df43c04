#pragma once
#include "core/result.hpp"
#include "shell/app_config.hpp"
#include "shell/app_handle.hpp"
#include "shell/plugins/http_plugin.hpp"

namespace zorvane::lib {

// The content security policy of the page, before the script hashes are added.
std::string content_security_policy();

// The grants and scopes of window "main".
shell::Grants main_window_grants();

// The shell's HTTP service for this client: the service host is pinned through the
// certificate store, its open connections kept in `connections`.
shell::HttpPluginOptions client_http_options(const shell::AppHandle& app,
                                             std::shared_ptr<net::PinnedConnections> connections = nullptr);

// Assembles the compiled configuration around the embedded page.
Result<shell::AppConfig> build_app_context(shell::EmbeddedFiles assets);

}  // namespace zorvane::lib
