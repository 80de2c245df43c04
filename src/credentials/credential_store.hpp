#pragma once
// Saved sign-ins, one per service host, kept in the platform's credential vault
// under the target name "zorvane/" + host. The secret is a compact JSON blob with
// the members password (when given), token and username, in that order.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/credential_vault.hpp"
#include "shell/command_table.hpp"
#include "shell/json.hpp"

namespace zorvane::credentials {

struct Credential {
  std::string username;
  std::string token;
  std::optional<std::string> password;
};

std::string target_name(const std::string& host);
// The blob as it is stored.
std::string encode_blob(const Credential& credential);
// The blob's checks, in order: UTF-8, JSON, username, token.
Result<Credential> decode_blob(const platform::VaultBytes& bytes);
// {username, token, password?} in this order.
Json credential_json(const Credential& credential);

class CredentialStore {
 public:
  explicit CredentialStore(std::shared_ptr<platform::CredentialVault> vault) : vault_(std::move(vault)) {}

  // Each waits for the vault, which may wait for the user; `cancelled` ends the wait.
  Result<void> save(const std::string& host, const Credential& credential,
                    const std::atomic<bool>& cancelled = never_cancelled());
  // Nothing when no credential is stored for the host.
  Result<std::optional<Credential>> load(const std::string& host,
                                         const std::atomic<bool>& cancelled = never_cancelled());
  // Succeeds when nothing was stored, too.
  Result<void> remove(const std::string& host, const std::atomic<bool>& cancelled = never_cancelled());

  static const std::atomic<bool>& never_cancelled() {
    static const std::atomic<bool> never{false};
    return never;
  }

 private:
  std::shared_ptr<platform::CredentialVault> vault_;
};

// Rows save_credential, load_credential and delete_credential. The vault may wait for
// the user (an unlock prompt), so its calls run on a thread of their own, never on the
// window's; one after another, in the order the page made them.
void add_credential_commands(shell::CommandTable& table, std::shared_ptr<platform::CredentialVault> vault);

}  // namespace zorvane::credentials
