#include "tls/curl_rule.hpp"

#include <openssl/ssl.h>

namespace zorvane::tls {

namespace {

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* decide) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (restrict_client_tls(ctx)) return CURLE_SSL_CIPHER;
  // A connection may serve several transfers: the certificate is judged in its one
  // handshake, and a renegotiation would show another to a decision long gone.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  install_fingerprint_verifier(ctx, static_cast<const FingerprintDecision*>(decide));
  return CURLE_OK;
}

}  // namespace

std::optional<std::string> set_curl_certificate_rule(CURL* curl, const FingerprintDecision* pinned,
                                                     const std::optional<std::string>& ca_file) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);  // every handshake shows its certificate
  if (pinned) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    // No roots to load: the fingerprint alone decides, and reading the system's
    // bundle costs each new connection longer than its handshake.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, pinned) != CURLE_OK) {
      return "certificate pinning is not available in this build";
    }
    return std::nullopt;
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file->c_str());
  return std::nullopt;
}

}  // namespace zorvane::tls
