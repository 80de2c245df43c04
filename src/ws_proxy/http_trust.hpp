#pragma once
// The certificate rule of the shell's HTTP service, on the relay's certificate store.
#include "shell/app_handle.hpp"
#include "shell/plugins/http_plugin.hpp"

namespace zorvane::ws_proxy {

// Trust on first use, exactly as after a WebSocket handshake; a changed certificate
// is refused with "certificate mismatch: " + the store's mismatch text.
shell::PinCheck certificate_store_pin_check(const shell::AppHandle& app);

// The HTTP service's options for this client: the service host is always pinned.
shell::HttpPluginOptions client_http_options(const shell::AppHandle& app);

}  // namespace zorvane::ws_proxy
