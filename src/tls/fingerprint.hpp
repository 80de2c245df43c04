#pragma once
// Certificate fingerprints: the SHA-256 of the certificate's DER form, written as
// 32 lower-case hex pairs joined by ":" (95 characters).
#include <span>
#include <string>

#include <openssl/x509.h>

namespace zorvane::tls {

inline constexpr std::size_t kFingerprintLength = 95;

std::string fingerprint_text(std::span<const unsigned char, 32> digest);
std::string fingerprint_of_der(std::span<const unsigned char> der);
std::string certificate_fingerprint(X509* cert);

}  // namespace zorvane::tls
