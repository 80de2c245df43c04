/*
 * Configures an SSL_CTX so that a callback, not OpenSSL's chain building, judges the server's
 * certificate. During the handshake the callback turns the leaf into fingerprint text and passes
 * it to a FingerprintDecision, which either records it and accepts, or compares it with a pin. The
 * context keeps only a raw pointer to that decision.
 */
#include "tls/verifier.hpp"

#include <algorithm>
#include <cctype>

#include <openssl/err.h>

#include "tls/fingerprint.hpp"

namespace zorvane::tls {

namespace {

constexpr const char* kVerifiableSchemes =
    "rsa_pkcs1_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha512:"
    "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:"
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:ed25519";

int verify_by_fingerprint(X509_STORE_CTX* store_ctx, void* arg) {
  const auto* decide = static_cast<const FingerprintDecision*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
  // A missing leaf or decision counts as a refusal, so the decision is called only with a
  // certificate at hand.
  if (leaf == nullptr || decide == nullptr || !(*decide)(certificate_fingerprint(leaf))) {
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(store_ctx, X509_V_OK);
  return 1;
}

// Reports the oldest queued error and drops the rest, so a later failure on this thread does not
// pick up a stale one.
std::string openssl_error() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

void install_fingerprint_verifier(SSL_CTX* ctx, const FingerprintDecision* decide) {
  // In this mode a client aborts the handshake when the callback returns 0; with SSL_VERIFY_NONE
  // it would carry on.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_by_fingerprint, const_cast<FingerprintDecision*>(decide));
}

std::optional<std::string> restrict_client_tls(SSL_CTX* ctx) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set1_sigalgs_list(ctx, kVerifiableSchemes) != 1) {
    return openssl_error();
  }
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  return std::nullopt;
}

FingerprintDecision capturing_decision(std::shared_ptr<CaptureSlot> slot) {
  // The closure co-owns the slot, and a further handshake overwrites the fingerprint captured
  // before.
  return [slot = std::move(slot)](const std::string& fingerprint) {
    std::lock_guard lock(slot->mutex);
    slot->captured = fingerprint;
    return true;
  };
}

FingerprintDecision pinned_decision(std::string expected_fingerprint) {
  // Hex digits in either case name the same digest: a pin stored in upper case still holds.
  return [expected = std::move(expected_fingerprint)](const std::string& fingerprint) {
    // Passing both end iterators makes lengths count too: a pin cut short does not match on its
    // prefix.
    return std::equal(fingerprint.begin(), fingerprint.end(), expected.begin(), expected.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
}

}  // namespace zorvane::tls
