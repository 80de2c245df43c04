/*
 * Creates throwaway self-signed certificates in memory and installs them in OpenSSL server
 * contexts. A certificate and its key travel as PEM text, so a test can hold or copy them without
 * owning OpenSSL objects; they are parsed again when loaded into a context. The fingerprint comes
 * from running the openssl command on a temporary file, so that tool must be on the path.
 */
#pragma once
// Certificates made by the tests themselves, and their fingerprints.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace testing {

// The key belongs to the certificate, and the fingerprint is the SHA-256 of that same certificate.
struct TestCert {
  std::string cert_pem;
  std::string key_pem;
  std::string fingerprint;
};

// The fingerprint as the openssl tool gives it ("aa:bb:…", lower case), so that
// tests compare the client's fingerprints with an outside reckoning.
inline std::string openssl_fingerprint(const std::string& cert_pem) {
  std::string file = (std::filesystem::temp_directory_path() / "zorvane-cert-XXXXXX").string();
  // mkstemp replaces the XXXXXX in place, so `file` then names the created file; it is reopened by
  // that name for writing.
  int fd = mkstemp(file.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  std::ofstream(file) << cert_pem;
  std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + file + "'";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  // Removed before the output is checked, so the throw below leaves no file behind.
  std::filesystem::remove(file);
  auto eq = out.find('=');
  // Also reached when the command could not run, since `out` then has no '='.
  if (eq == std::string::npos) throw std::runtime_error("openssl gave no fingerprint: " + out);
  // Output ending in "Fingerprint=AA:BB" and a newline becomes "aa:bb": cut after the '=',
  // trimmed, then lowered.
  std::string fingerprint = out.substr(eq + 1);
  while (!fingerprint.empty() && std::isspace(static_cast<unsigned char>(fingerprint.back()))) fingerprint.pop_back();
  for (char& c : fingerprint) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fingerprint;
}

// A self-signed certificate; `key_type` "EC" (P-256), "RSA" or "ED448". An expired
// one ended its validity a day ago.
inline TestCert make_self_signed(const std::string& key_type = "EC", const std::string& common_name = "localhost",
                                 bool expired = false) {
  EVP_PKEY* key = key_type == "EC"    ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                  : key_type == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                      : EVP_PKEY_Q_keygen(nullptr, nullptr, key_type.c_str());
  if (!key) throw std::runtime_error("key generation failed");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert, 2);
  // The mask keeps 31 bits of the object's address, so the serial is not negative.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(reinterpret_cast<std::uintptr_t>(cert) & 0x7fffffff));
  // Offsets are seconds from now. A valid certificate runs from an hour ago, which tolerates a
  // slightly slow clock, to a day ahead; an expired one began 30 days ago.
  X509_gmtime_adj(X509_getm_notBefore(cert), expired ? -3600L * 24 * 30 : -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), expired ? -3600L * 24 : 3600L * 24);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // Issuer and subject are the same name, and the key signs its own certificate, which makes it
  // self-signed.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // Ed448 hashes as part of its own scheme, so OpenSSL wants no separate digest for it.
  X509_sign(cert, key, key_type == "ED448" ? nullptr : EVP_sha256());

  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
  };
  TestCert out;
  out.cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
  // No cipher or passphrase is given, so the key is written unencrypted and use_cert() can read it
  // without a prompt.
  out.key_pem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  out.fingerprint = openssl_fingerprint(out.cert_pem);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// Loads the certificate and key into a server context.
inline void use_cert(SSL_CTX* ctx, const TestCert& cert) {
  BIO* cbio = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
  X509* x = PEM_read_bio_X509(cbio, nullptr, nullptr, nullptr);
  BIO* kbio = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(kbio, nullptr, nullptr, nullptr);
  // Certificate first: if the context already holds one of the same key type, OpenSSL would refuse
  // a new key that does not match it.
  SSL_CTX_use_certificate(ctx, x);
  SSL_CTX_use_PrivateKey(ctx, k);
  // The context holds its own references to both objects, so these are released here.
  X509_free(x);
  EVP_PKEY_free(k);
  BIO_free(cbio);
  BIO_free(kbio);
}

// A new server context that serves `cert`; the caller frees it.
inline SSL_CTX* new_server_context(const TestCert& cert) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  use_cert(ctx, cert);
  return ctx;
}

}  // namespace testing
