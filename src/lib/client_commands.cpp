/*
 * Builds the client's command table by handing one table to each subsystem in turn, which adds its
 * own rows. The caller supplies the clipboard and the shared connections; the credential vault and
 * the update options are obtained here.
 */
#include "lib/client_commands.hpp"

#include "clipboard/clipboard_reader.hpp"
#include "credentials/credential_store.hpp"
#include "keys/commands.hpp"
#include "lib/devtools.hpp"
#include "lib/installer_language.hpp"
#include "lib/service_host.hpp"
#include "lib/settings_store.hpp"
#include "livekit_proxy/commands.hpp"
#include "update_commands/commands.hpp"
#include "ws_proxy/commands.hpp"

namespace zorvane::lib {

shell::CommandTable client_command_table(std::shared_ptr<platform::ClipboardFormats> clipboard,
                                         std::shared_ptr<net::PinnedConnections> connections) {
  shell::CommandTable t;
  keys::add_keys_commands(t);
  ws_proxy::add_ws_proxy_commands(t);
  livekit_proxy::add_livekit_proxy_commands(t);
  add_settings_commands(t);
  add_installer_language_commands(t);
  add_devtools_commands(t);
  clipboard::add_clipboard_commands(t, std::move(clipboard));
  add_service_host_commands(t);
  credentials::add_credential_commands(t, platform::secret_service_vault());
  auto updates = update_commands::client_update_options();
  // Set before the options are moved into the update rows. It may be null, the default, and then
  // the update check has no connections to share.
  updates.connections = std::move(connections);
  update_commands::add_update_commands(t, std::move(updates));
  return t;
}

}  // namespace zorvane::lib
