#pragma once
// Server-certificate verifiers on OpenSSL that judge the certificate by its
// fingerprint alone. OpenSSL still checks every handshake signature against the
// presented certificate's key, so the server must hold that key.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <openssl/ssl.h>

namespace zorvane::tls {

// Decides on the end-entity certificate's fingerprint: true accepts it.
using FingerprintDecision = std::function<bool(const std::string& fingerprint)>;

// Replaces the chain verification of `ctx` with `decide`, which must outlive every
// handshake made with `ctx`. Neither the chain, the validity period nor the names
// are looked at. Requires the peer's certificate.
void install_fingerprint_verifier(SSL_CTX* ctx, const FingerprintDecision* decide);

// TLS 1.2 and 1.3 only, and only the signature schemes whose signatures this
// build verifies (rsa_pkcs1 and rsa_pss_rsae with SHA-256/384/512, ECDSA P-256 and
// P-384, Ed25519). Fresh contexts also mean no session of an earlier connect resumes.
// Answers OpenSSL's reason when the context refuses the settings.
[[nodiscard]] std::optional<std::string> restrict_client_tls(SSL_CTX* ctx);

// The capture slot of one connect, shared with its verifier.
struct CaptureSlot {
  std::mutex mutex;
  std::optional<std::string> captured;
};

// Records the fingerprint in the slot and accepts (the relay judges it after the handshake).
FingerprintDecision capturing_decision(std::shared_ptr<CaptureSlot> slot);

// Accepts only the expected fingerprint (its hex digits in either case).
FingerprintDecision pinned_decision(std::string expected_fingerprint);

}  // namespace zorvane::tls
