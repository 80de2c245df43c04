#pragma once
// Minisign (Ed25519) public keys and signatures: the text formats, read strictly,
// and the check of a file against them. The readers are constexpr, so that the
// compiled-in public key is checked when the client is built.
//
// Public-key file: "untrusted comment: ..." and the Base64 of "Ed" + key id (8) +
// key (32). Signature file: "untrusted comment: ...", the Base64 of the algorithm
// ("Ed": the signature covers the file; "ED": it covers the file's BLAKE2b-512) +
// key id (8) + signature (64), "trusted comment: <text>", and the Base64 of the
// global signature, which covers the signature followed by the trusted comment.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/result.hpp"

namespace zorvane::update_commands::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { legacy, prehashed };  // "Ed", "ED"

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string_view trusted_comment;  // a view into the text that was read
  std::array<std::uint8_t, 64> global_signature{};
};

inline constexpr std::size_t kMaxSignatureText = 16 * 1024;

namespace detail {

template <std::size_t N>
constexpr bool decode_exact(std::string_view text, std::array<std::uint8_t, N>& out) {
  return ::zorvane::decode_base64(text, out) == static_cast<std::ptrdiff_t>(N);
}

// Splits off the next line ("\n" or "\r\n"); the last line needs no line end.
constexpr bool next_line(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  auto end = rest.find('\n');
  line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return true;
}

constexpr bool has_control(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
  return false;
}

inline constexpr std::string_view kUntrusted = "untrusted comment: ";
inline constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace detail

// Reads a public-key file. Answers nullptr, or what is wrong with it.
constexpr const char* read_public_key(std::string_view text, PublicKey& out) {
  std::string_view line;
  if (!detail::next_line(text, line) || !line.starts_with(detail::kUntrusted) || detail::has_control(line))
    return "the first line is not an untrusted comment";
  if (!detail::next_line(text, line)) return "the key line is missing";
  std::array<std::uint8_t, 42> raw{};
  if (!detail::decode_exact(line, raw)) return "the key line is not the Base64 of 42 bytes";
  if (raw[0] != 'E' || raw[1] != 'd') return "the key is not an Ed25519 key";
  if (!text.empty()) return "text follows the key line";
  for (std::size_t i = 0; i < 8; ++i) out.key_id[i] = raw[2 + i];
  for (std::size_t i = 0; i < 32; ++i) out.key[i] = raw[10 + i];
  return nullptr;
}

// Reads the Base64 of a public-key file (the form of the build setting).
constexpr const char* read_public_key_base64(std::string_view base64, PublicKey& out) {
  std::array<std::uint8_t, 512> file{};
  auto length = ::zorvane::decode_base64(base64, file);
  if (length < 0) return "the key is not valid Base64";
  char text[512]{};
  for (std::ptrdiff_t i = 0; i < length; ++i) text[i] = static_cast<char>(file[static_cast<std::size_t>(i)]);
  return read_public_key(std::string_view(text, static_cast<std::size_t>(length)), out);
}

constexpr bool valid_public_key_base64(std::string_view base64) {
  PublicKey key;
  return read_public_key_base64(base64, key) == nullptr;
}

// Reads a signature file; `out.trusted_comment` points into `text`.
constexpr const char* read_signature(std::string_view text, Signature& out) {
  if (text.size() > kMaxSignatureText) return "the signature is too long";
  std::string_view line;
  if (!detail::next_line(text, line) || !line.starts_with(detail::kUntrusted) || detail::has_control(line))
    return "the first line is not an untrusted comment";
  if (!detail::next_line(text, line)) return "the signature line is missing";
  std::array<std::uint8_t, 74> raw{};
  if (!detail::decode_exact(line, raw)) return "the signature line is not the Base64 of 74 bytes";
  if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) return "the signature algorithm is not Ed25519";
  if (!detail::next_line(text, line) || !line.starts_with(detail::kTrusted) || detail::has_control(line))
    return "the trusted comment is missing";
  std::string_view trusted = line.substr(detail::kTrusted.size());
  if (!detail::next_line(text, line)) return "the global signature is missing";
  if (!detail::decode_exact(line, out.global_signature)) return "the global signature is not the Base64 of 64 bytes";
  if (!text.empty()) return "text follows the global signature";
  out.algorithm = raw[1] == 'D' ? Algorithm::prehashed : Algorithm::legacy;
  for (std::size_t i = 0; i < 8; ++i) out.key_id[i] = raw[2 + i];
  for (std::size_t i = 0; i < 64; ++i) out.signature[i] = raw[10 + i];
  out.trusted_comment = trusted;
  return nullptr;
}

// The key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const KeyId& id);

// Whether the signature (read from the Base64 of a signature file, or from the
// file's text itself) verifies `message` under `key`: the key ids agree, the
// signature covers the message (or its BLAKE2b-512), the global one the comment.
Result<void> verify(const PublicKey& key, std::string_view signature_text, std::span<const std::uint8_t> message);

// The signature's trusted comment, once its global signature verified under `key`
// (the package itself is not looked at).
Result<std::string> verified_trusted_comment(const PublicKey& key, std::string_view signature_text);

// The same for a file, read in blocks for "ED" (memory stays small whatever its size).
Result<void> verify_file(const PublicKey& key, std::string_view signature_text, const std::filesystem::path& file);

// The signature file's text: `text` itself when it begins with the untrusted
// comment, else the Base64 that encodes it.
Result<std::string> signature_file_text(std::string_view text);

}  // namespace zorvane::update_commands::minisign
