#include "ws_proxy/http_trust.hpp"

#include "build_settings.hpp"
#include "ws_proxy/cert_store.hpp"
#include "ws_proxy/log.hpp"

namespace zorvane::ws_proxy {

shell::PinCheck certificate_store_pin_check(const shell::AppHandle& app) {
  return [&app](const std::string& host_key, const std::string& fingerprint) -> shell::PinVerdict {
    TofuResult check = tofu_check(app, host_key, fingerprint);
    if (check.trusted()) return {true, {}};
    if (check.status == TofuStatus::store_failed) {
      relay_log()->error("[ws_proxy] certificate store unusable, refusing {}: {}", host_key, check.error);
      return {false, check.error};
    }
    relay_log()->warn("[ws_proxy] certificate of {} changed; HTTP request refused", host_key);
    return {false, "certificate mismatch: " + check.error};
  };
}

shell::HttpPluginOptions client_http_options(const shell::AppHandle& app) {
  shell::HttpPluginOptions options;
  options.service_host = build::service_host();
  options.pin_check = certificate_store_pin_check(app);
  return options;
}

}  // namespace zorvane::ws_proxy
