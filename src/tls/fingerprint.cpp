/*
 * Encodes a certificate as DER, hashes that with SHA-256 and writes the digest as colon-separated
 * hex, each function handing its result to the next.
 */
#include "tls/fingerprint.hpp"

#include <vector>

#include <openssl/evp.h>

namespace zorvane::tls {

std::string fingerprint_text(std::span<const unsigned char, 32> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(kFingerprintLength);
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // No colon before the first byte: 64 digits and 31 colons make the 95 characters reserved.
    if (i > 0) out += ':';
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 0x0f];
  }
  return out;
}

std::string fingerprint_of_der(std::span<const unsigned char> der) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr);
  return fingerprint_text(std::span<const unsigned char, 32>(digest, 32));
}

std::string certificate_fingerprint(X509* cert) {
  int length = i2d_X509(cert, nullptr);
  if (length <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  // i2d_X509 moves the pointer it is given past the written bytes, so it gets a copy.
  unsigned char* out = der.data();
  i2d_X509(cert, &out);
  return fingerprint_of_der(der);
}

}  // namespace zorvane::tls
