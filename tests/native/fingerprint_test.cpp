// The client's certificate fingerprint agrees with the openssl tool's.
#include <gtest/gtest.h>

#include "test_tls.hpp"
#include "tls/fingerprint.hpp"

namespace {

// Makes a self-signed certificate per key type, reads it back from PEM and compares the computed
// fingerprint with the one delivered alongside it.
TEST(CertificateFingerprint, IsWhatOpensslReckons) {
  for (const char* key_type : {"EC", "RSA", "ED448"}) {
    testing::TestCert cert = testing::make_self_signed(key_type);
    BIO* bio = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    ASSERT_NE(x509, nullptr);
    std::string ours = zorvane::tls::certificate_fingerprint(x509);
    X509_free(x509);
    BIO_free(bio);
    // 95 characters fit 32 bytes as two digits each with 31 separators: 64 + 31.
    EXPECT_EQ(ours.size(), 95u) << key_type;
    EXPECT_EQ(ours, cert.fingerprint) << key_type;
  }
}

}  // namespace
