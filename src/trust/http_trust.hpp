#pragma once
// The certificate rule of the HTTPS transfers (net/https_transfer.hpp), on the certificate store.
#include <string>

#include "shell/app_handle.hpp"
#include "trust/certificate_policy.hpp"
#include "trust/host_key.hpp"

namespace zorvane::trust {

// The service host alone is trusted on first use exactly as after a WebSocket
// handshake; a changed certificate is refused with "certificate mismatch: " + the
// store's mismatch text. Every other host: the system's roots, and nothing recorded.
class CertificateStorePolicy : public CertificatePolicy {
 public:
  // `service_host` as a URL writes it ("localhost:8443"), mapped as every URL is.
  CertificateStorePolicy(const shell::AppHandle& app, const std::string& service_host);
  bool pins(const std::string& host_key) const override;
  PinVerdict check(const std::string& host_key, const std::string& fingerprint) const override;
  PinVerdict record(const std::string& host_key, const std::string& fingerprint) const override;
  std::string recorded(const std::string& host_key) const override;

 private:
  const shell::AppHandle& app_;
  std::string service_host_;  // its trust key
};

}  // namespace zorvane::trust
