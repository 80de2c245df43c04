/*
 * Builds a TLS client context that judges the server's certificate by one expected fingerprint.
 * create() returns an error text at the first step that fails; later, during a handshake, the
 * decision compares fingerprints and leaves the reason for a refusal in mismatch_.
 */
#include "livekit_proxy/pinned_tls.hpp"

#include <openssl/err.h>

namespace zorvane::livekit_proxy {
namespace {

// Offered to the server in this order; each is one whose signatures OpenSSL's
// default provider verifies.
constexpr const char* kSignatureSchemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:"
    "rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

std::string openssl_error() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  // Only the oldest queued error is reported; the rest go, so that a later failure is not
  // explained by a leftover.
  ERR_clear_error();
  return text;
}

}  // namespace

// expected_ is declared before decide_, so it is set when the decision is built from it. The
// lambda holds `this`: the object must stay at one address.
PinnedTlsContext::PinnedTlsContext(std::string expected_fingerprint)
    : expected_(std::move(expected_fingerprint)),
      decide_([this, pinned = tls::pinned_decision(expected_)](const std::string& actual) {
        if (pinned(actual)) return true;
        mismatch_ = "certificate fingerprint mismatch: expected " + expected_ + ", got " + actual;
        return false;
      }) {}

PinnedTlsContext::~PinnedTlsContext() {
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

Result<std::unique_ptr<PinnedTlsContext>> PinnedTlsContext::create(std::string expected_fingerprint) {
  std::unique_ptr<PinnedTlsContext> out(new PinnedTlsContext(std::move(expected_fingerprint)));
  ERR_clear_error();
  out->ctx_ = SSL_CTX_new(TLS_client_method());
  if (out->ctx_ == nullptr) return fail(openssl_error());
  if (auto refused = tls::restrict_client_tls(out->ctx_)) return fail(*refused);
  if (SSL_CTX_set1_sigalgs_list(out->ctx_, kSignatureSchemes) != 1) return fail(openssl_error());
  // A server that closes without close_notify has still ended its stream.
  SSL_CTX_set_options(out->ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  tls::install_fingerprint_verifier(out->ctx_, &out->decide_);
  return out;
}

}  // namespace zorvane::livekit_proxy
