/*
 * Decides when a host's certificate is checked against the relay's store, and turns the store's
 * answer into the HTTP service's verdict.
 */
#include "ws_proxy/http_trust.hpp"

#include "ws_proxy/cert_store.hpp"
#include "ws_proxy/log.hpp"

namespace zorvane::ws_proxy {

// With an empty service_host_, only page_asked can pin a host.
bool CertificateStorePolicy::pins(const std::string& host_key, bool page_asked) const {
  return page_asked || (!service_host_.empty() && shell::same_host(host_key, service_host_));
}

shell::PinVerdict CertificateStorePolicy::check(const std::string& host_key, const std::string& fingerprint) const {
  TofuResult check = tofu_check(app_, host_key, fingerprint);
  if (check.trusted()) return {true, {}};
  // Kept apart from a mismatch: the store's own error goes out without the "certificate mismatch:
  // " prefix.
  if (check.status == TofuStatus::store_failed) {
    relay_log()->error("[ws_proxy] certificate store unusable, refusing {}: {}", host_key, check.error);
    return {false, check.error};
  }
  relay_log()->warn("[ws_proxy] certificate of {} changed; HTTP request refused", host_key);
  return {false, "certificate mismatch: " + check.error};
}

}  // namespace zorvane::ws_proxy
