#pragma once
// Trust on first use: the certificate store "certs.json" (host key → SHA-256
// fingerprint of the server's end-entity certificate), the commands that read and
// write it, and the check made after every handshake with the service.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/json.hpp"
#include "shell/kv_store.hpp"

namespace zorvane::trust {

inline constexpr const char* kCertStoreName = "certs.json";

// Every operation below stores and finds a host under its trust key
// (trust/host_key.hpp): "Host:8443", "host.:8443" and "HOST:8443" are one entry,
// and so are "host:443" and "host".

// "wss://Host:8443/api/v1/ws" → "host:8443". A URL without "wss://" is taken whole
// up to its first "/".
std::string host_key_from_url(std::string_view url);
// The key under which the voice relay finds its remote host's fingerprint.
std::string host_key_for_remote_host(std::string_view remote_host);

// Opens "certs.json". A file that cannot be read is an error. A file that is no JSON
// object is kept aside as "certs.json.corrupt-<time>" and the store starts empty,
// but never trusting anything anew: from then on a host without a pin goes through
// the user's confirmation as a changed certificate does. Members written under an
// earlier release's spelling of a host ("Host:8443", "host:443") count as its pin.
Result<std::shared_ptr<shell::KvStore>> open_cert_store(const shell::AppHandle& app);

// The command bodies.
Result<Json> get_cert_fingerprint(const shell::AppHandle& app, const std::string& host);
Result<Json> store_cert_fingerprint(const shell::AppHandle& app, const std::string& host,
                                    const std::string& fingerprint);
Result<Json> accept_cert_fingerprint(const shell::AppHandle& app, const std::string& host,
                                     const std::string& fingerprint);

enum class TofuStatus {
  trusted,            // the stored fingerprint equals the current one
  trusted_first_use,  // nothing was stored; the current one is stored now
  mismatch,           // another fingerprint is stored
  store_failed,       // the store could not be opened or written: nothing is known
};

struct TofuResult {
  TofuStatus status;
  std::string error;                  // mismatch: the multi-line text; store_failed: the store's text
  std::optional<std::string> stored;  // with mismatch: the stored fingerprint
  bool trusted() const { return status == TofuStatus::trusted || status == TofuStatus::trusted_first_use; }
  // "trusted", "trusted_first_use" or "mismatch" (the cert-tofu statuses).
  const char* status_text() const;
};

TofuResult tofu_check(const shell::AppHandle& app, const std::string& host, const std::string& current);

std::string mismatch_text(const std::string& host, const std::string& stored, const std::string& current);
// The check's text for a host without a pin once the saved trust was lost.
std::string unconfirmed_text(const std::string& host, const std::string& current);

// The pinned fingerprint for the voice relay: the stored text, nothing, or an error.
Result<std::optional<std::string>> lookup_pinned_fingerprint(const shell::AppHandle& app, const std::string& key);

}  // namespace zorvane::trust
