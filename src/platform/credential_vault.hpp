#pragma once
// Our stand-in for the operating system's credential vault: one secret per target
// name, written, read and deleted whole. Failures carry a message and an
// HRESULT-style code, so callers can tell "nothing stored" from a real failure.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorvane::platform {

// HRESULT-style codes (the Win32 facility), as the credential commands report them.
inline constexpr std::uint32_t kVaultNotFound = 0x80070490;      // nothing stored under the target
inline constexpr std::uint32_t kVaultUnavailable = 0x800706BA;   // no reachable secret service
inline constexpr std::uint32_t kVaultAccessDenied = 0x80070005;  // the store is locked or refused
inline constexpr std::uint32_t kVaultFailure = 0x80004005;       // anything else

struct VaultError {
  std::string message;
  std::uint32_t code = kVaultFailure;
  // "{message} (0x{code})", the code as eight upper-case hex digits.
  std::string text() const;
};

using VaultBytes = std::vector<std::uint8_t>;

// The calls block, for as long as the service waits for the user (an unlock prompt
// nobody answers: for ever). Each gives up soon after its `cancelled` turns true.
class CredentialVault {
 public:
  virtual ~CredentialVault() = default;
  // Replaces whatever the target held. The label is what desktop tools show.
  virtual std::optional<VaultError> write(const std::string& target, const std::string& label, const VaultBytes& secret,
                                          const std::atomic<bool>& cancelled) = 0;
  // kVaultNotFound when nothing is stored.
  virtual std::variant<VaultBytes, VaultError> read(const std::string& target, const std::atomic<bool>& cancelled) = 0;
  // kVaultNotFound when nothing was stored.
  virtual std::optional<VaultError> remove(const std::string& target, const std::atomic<bool>& cancelled) = 0;
};

// The desktop's Secret Service over D-Bus (libsecret), in the default collection.
// Items carry the attributes application = "com.zorvane.client" and target = the
// target name, so the desktop's own tools find them. Without a reachable service
// every call fails; nothing is ever kept elsewhere.
std::shared_ptr<CredentialVault> secret_service_vault();

}  // namespace zorvane::platform
