#pragma once
// The client's rule for servers' certificates, as the HTTPS transfers ask it.
// An interface of its own library, so that the transfers (src/net) need nothing of the store.
#include <string>

namespace zorvane::trust {

struct PinVerdict {
  bool accepted = false;
  std::string error;  // when refused: "certificate mismatch: ..." or the store's failure text
};

// Called from the request threads.
class CertificatePolicy {
 public:
  virtual ~CertificatePolicy() = default;
  // Whether the certificate of `host_key` (the trust key of trust/host_key.hpp, which
  // check() is then given too) is judged by check() instead of the system's roots.
  // Decided from what the client knows alone: no caller's word makes a host pinned.
  virtual bool pins(const std::string& host_key) const = 0;
  // The verdict on the fingerprint a pinned host presented, taken inside the TLS
  // handshake: nothing is recorded yet, and a host without a record is accepted.
  virtual PinVerdict check(const std::string& host_key, const std::string& fingerprint) const = 0;
  // Once the handshake has completed, so that the host has proved it holds the
  // certificate's key: records a first use, and refuses when another fingerprint
  // was recorded meanwhile.
  virtual PinVerdict record(const std::string& host_key, const std::string& fingerprint) const = 0;
  // The fingerprint recorded for `host_key` now; empty when there is none or the
  // store cannot be read. An open connection is reused only while this is still the
  // fingerprint it was made under.
  virtual std::string recorded(const std::string& /*host_key*/) const { return {}; }
};

}  // namespace zorvane::trust
