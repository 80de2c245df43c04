#pragma once
// The client's rule for servers' certificates, as the shell's HTTPS transfers ask it.
// An interface of its own library, so that the shell needs nothing of the store.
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
  // Whether the certificate of `host_key` (host[:port] as the URL writes it) is judged
  // by check() instead of the system's roots; `page_asked`: the request is marked pinned.
  virtual bool pins(const std::string& host_key, bool page_asked) const = 0;
  // The verdict on the fingerprint a pinned host presented.
  virtual PinVerdict check(const std::string& host_key, const std::string& fingerprint) const = 0;
};

}  // namespace zorvane::trust
