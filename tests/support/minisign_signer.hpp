/*
 * Makes a fresh Ed25519 key pair and writes its public key and signatures in minisign's text
 * format. Binary records are laid out in fixed-size arrays and then encoded as base64 lines under
 * their comment lines. The key id drawn at construction goes into both the public key and the
 * signatures, which is how a verifier matches them.
 */
#pragma once
// Minisign keys and signatures made by the tests' own code, on libsodium.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

namespace testing {

inline std::string to_base64(std::span<const std::uint8_t> bytes) {
  // The length macro counts a terminating zero: 42 bytes need 57 characters here, and 56 remain
  // after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline std::string to_base64(std::string_view text) {
  return to_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class MinisignSigner {
 public:
  MinisignSigner() {
    // A negative result is failure; 1 means that the library was already initialised, so several
    // signers can exist in one process.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    randombytes_buf(key_id.data(), key_id.size());
    crypto_sign_keypair(public_key.data(), secret_key.data());
  }

  std::string public_key_file() const {
    // 42 bytes: 2 of algorithm, 8 of key id from offset 2, 32 of public key from offset 10.
    std::array<std::uint8_t, 42> raw{'E', 'd'};
    std::copy(key_id.begin(), key_id.end(), raw.begin() + 2);
    std::copy(public_key.begin(), public_key.end(), raw.begin() + 10);
    return "untrusted comment: minisign public key\n" + to_base64(raw) + "\n";
  }
  // Encodes the whole file text, comment line included, so the key line ends up base64-encoded
  // twice.
  std::string public_key_base64() const { return to_base64(public_key_file()); }

  // The signature file's text; "ED" signs the BLAKE2b-512 of the data, "Ed" the data.
  // The client takes the trusted comment's last word for the package's version.
  std::string sign(std::string_view data, bool prehashed = true,
                   const std::string& trusted_comment = "timestamp:1700000000\tfile:package\tzorvane 1.2.0") const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::array<std::uint8_t, 64> digest{};
    std::span<const std::uint8_t> message(bytes, data.size());
    if (prehashed) {
      crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
      // `message` is only a view, so `digest` is declared outside this block to outlive it.
      message = digest;
    }
    // 74 bytes: 2 of algorithm, 8 of key id, 64 of signature from offset 10.
    std::array<std::uint8_t, 74> raw{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    std::copy(key_id.begin(), key_id.end(), raw.begin() + 2);
    crypto_sign_detached(raw.data() + 10, nullptr, message.data(), message.size(), secret_key.data());
    // The second signature covers the 64 raw signature bytes followed by the trusted comment, so
    // neither can be changed or paired with another without breaking it.
    std::string covered(reinterpret_cast<const char*>(raw.data() + 10), 64);
    covered += trusted_comment;
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const std::uint8_t*>(covered.data()), covered.size(),
                         secret_key.data());
    return "untrusted comment: signature from the test\n" + to_base64(raw) + "\ntrusted comment: " + trusted_comment +
           "\n" + to_base64(global) + "\n";
  }

  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
};

}  // namespace testing
