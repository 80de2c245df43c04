#pragma once
// The TLS client configuration of one relayed connection: TLS 1.2 and 1.3, no
// application protocols offered, and a server certificate accepted only by its
// pinned fingerprint.
#include <memory>
#include <optional>
#include <string>

#include <openssl/ssl.h>

#include "core/result.hpp"
#include "tls/verifier.hpp"

namespace zorvane::livekit_proxy {

class PinnedTlsContext {
 public:
  static Result<std::unique_ptr<PinnedTlsContext>> create(std::string expected_fingerprint);
  ~PinnedTlsContext();
  PinnedTlsContext(const PinnedTlsContext&) = delete;
  PinnedTlsContext& operator=(const PinnedTlsContext&) = delete;

  SSL_CTX* native() const { return ctx_; }
  // Set once a handshake was refused for the certificate's fingerprint.
  const std::optional<std::string>& mismatch() const { return mismatch_; }

 private:
  explicit PinnedTlsContext(std::string expected_fingerprint);

  std::string expected_;
  std::optional<std::string> mismatch_;
  tls::FingerprintDecision decide_;  // the verify callback of ctx_ refers to it
  SSL_CTX* ctx_ = nullptr;
};

}  // namespace zorvane::livekit_proxy
