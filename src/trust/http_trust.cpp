/*
 * Answers the TLS layer's questions about the service host's certificate out of the certificate
 * store. pins() selects the host by its trust key, check() reads the stored fingerprint during the
 * handshake, and record() goes through tofu_check() once the handshake is done. These objects keep
 * no verdict, so check(), record() and recorded() each ask the store again.
 */
#include "trust/http_trust.hpp"

#include "net/curl_https.hpp"
#include "shell/target_log.hpp"
#include "trust/cert_store.hpp"
#include "trust/host_key.hpp"

namespace zorvane::trust {

namespace {

// The records keep the relay's target and prefix: the store's checks read as one log.
std::shared_ptr<spdlog::logger> trust_log() { return shell::target_logger("zorvane_client_lib::ws_proxy"); }

}  // namespace

// An empty service host stays empty, and pins() then answers false for every host. `app` is kept
// by reference and must outlive the policy.
CertificateStorePolicy::CertificateStorePolicy(const shell::AppHandle& app, const std::string& service_host)
    : app_(app), service_host_(service_host.empty() ? "" : net::host_key_from_https_url("https://" + service_host)) {}

bool CertificateStorePolicy::pins(const std::string& host_key) const {
  return !service_host_.empty() && host_key == service_host_;
}

PinVerdict CertificateStorePolicy::check(const std::string& host_key, const std::string& fingerprint) const {
  auto stored = lookup_pinned_fingerprint(app_, host_key);
  if (!stored) {
    trust_log()->error("[ws_proxy] certificate store unusable, refusing {}: {}", host_key, stored.error());
    return {false, stored.error()};
  }
  // No record yet and an equal record both pass. A store failure was refused above, so it cannot
  // pass for a first use.
  if (!*stored || **stored == fingerprint) return {true, {}};
  trust_log()->warn("[ws_proxy] certificate of {} changed; HTTP request refused", host_key);
  return {false, "certificate mismatch: " + mismatch_text(host_key_of_authority(host_key), **stored, fingerprint)};
}

PinVerdict CertificateStorePolicy::record(const std::string& host_key, const std::string& fingerprint) const {
  TofuResult check = tofu_check(app_, host_key, fingerprint);
  if (check.trusted()) return {true, {}};
  if (check.status == TofuStatus::store_failed) {
    trust_log()->error("[ws_proxy] certificate store unusable, refusing {}: {}", host_key, check.error);
    return {false, check.error};
  }
  trust_log()->warn("[ws_proxy] certificate of {} changed; HTTP request refused", host_key);
  return {false, "certificate mismatch: " + check.error};
}

std::string CertificateStorePolicy::recorded(const std::string& host_key) const {
  auto stored = lookup_pinned_fingerprint(app_, host_key);
  return stored && *stored ? **stored : std::string();
}

}  // namespace zorvane::trust
