#pragma once
// The certificate rule of the shell's HTTPS transfers, on the certificate store.
#include <string>

#include "shell/app_handle.hpp"
#include "trust/certificate_policy.hpp"
#include "trust/host_key.hpp"

namespace zorvane::trust {

// The service host, and every request the page marks pinned, is trusted on first
// use exactly as after a WebSocket handshake; a changed certificate is refused with
// "certificate mismatch: " + the store's mismatch text. Other hosts: the system's roots.
class CertificateStorePolicy : public CertificatePolicy {
 public:
  CertificateStorePolicy(const shell::AppHandle& app, std::string service_host)
      : app_(app), service_host_(service_host.empty() ? "" : host_key_of_authority(service_host)) {}
  bool pins(const std::string& host_key, bool page_asked) const override;
  PinVerdict check(const std::string& host_key, const std::string& fingerprint) const override;
  PinVerdict record(const std::string& host_key, const std::string& fingerprint) const override;
  std::string recorded(const std::string& host_key) const override;

 private:
  const shell::AppHandle& app_;
  std::string service_host_;  // its trust key
};

}  // namespace zorvane::trust
