// libFuzzer target: the minisign public-key and signature readers and the check.
// Whatever they accept, a plain reference reading on libsodium's own Base64 must
// accept too, with the same bytes; and a signature that verifies must verify by
// the reference check. The message is fixed and signed by a fixed key.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "update_commands/minisign.hpp"

namespace {

namespace ms = zorvane::update_commands::minisign;

constexpr std::string_view kMessage = "the package";

// The seed is constant, so each run has the same key pair and a saved input gives the same result
// again. sodium_init must come before the other libsodium calls.
struct Keys {
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  ms::PublicKey key;
  Keys() {
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    key.key = pk;
  }
};
const Keys keys;

// The views point into `text`, which must outlive them. One "\r" before a line's end is dropped,
// and a final newline opens no further line: "a\n" is one line, "a\n\n" is two, the second empty.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// `expected` is the exact decoded length, or 0 for any length. Decoded bytes are fewer than the
// Base64 characters, so text.size() is room enough in that case.
bool reference_base64(std::string_view text, std::size_t expected, std::vector<std::uint8_t>& out) {
  out.assign(expected ? expected + 3 : text.size(), 0);
  std::size_t length = 0;
  // With no ignore set and no end pointer, libsodium refuses the text unless all of it is Base64,
  // so trailing characters fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  out.resize(length);
  return expected == 0 || length == expected;
}

bool reference_public_key(std::string_view text, ms::PublicKey& out) {
  auto lines = lines_of(text);
  std::vector<std::uint8_t> raw;
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment: ") || !reference_base64(lines[1], 42, raw) ||
      raw[0] != 'E' || raw[1] != 'd')
    return false;
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key; the length check above keeps these
  // ranges inside `raw`.
  std::copy(raw.begin() + 2, raw.begin() + 10, out.key_id.begin());
  std::copy(raw.begin() + 10, raw.end(), out.key.begin());
  return true;
}

bool reference_verify(std::string_view text) {
  std::string file(text);
  // Text that lacks the comment line is taken as one Base64 wrapping of the whole signature file.
  if (!text.starts_with("untrusted comment: ")) {
    std::vector<std::uint8_t> decoded;
    if (!reference_base64(text, 0, decoded)) return false;
    file.assign(decoded.begin(), decoded.end());
  }
  auto lines = lines_of(file);
  std::vector<std::uint8_t> raw, global;
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with("trusted comment: ") ||
      !reference_base64(lines[1], 74, raw) || !reference_base64(lines[3], 64, global))
    return false;
  if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) return false;
  if (!std::equal(raw.begin() + 2, raw.begin() + 10, keys.key.key_id.begin())) return false;
  std::array<std::uint8_t, 64> digest{};
  const auto* message = reinterpret_cast<const std::uint8_t*>(kMessage.data());
  std::size_t message_size = kMessage.size();
  // "D" signs the 64-byte hash of the message, "d" the message itself. `digest` is declared
  // outside this block because `message` points into it until the check below.
  if (raw[1] == 'D') {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(raw.data() + 10, message, message_size, keys.pk.data()) != 0) return false;
  // The second signature covers the first one's 64 bytes followed by the trusted comment, without
  // its 17-character prefix. This ties the comment to that signature.
  std::string covered(reinterpret_cast<const char*>(raw.data() + 10), 64);
  covered += lines[2].substr(17);
  return crypto_sign_verify_detached(global.data(), reinterpret_cast<const std::uint8_t*>(covered.data()),
                                     covered.size(), keys.pk.data()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  ms::PublicKey key, reference;
  // A null return means success. Refusals are not compared, so a reader stricter than the
  // reference passes.
  if (ms::read_public_key(text, key) == nullptr) {
    if (!reference_public_key(text, reference) || reference.key != key.key || reference.key_id != key.key_id)
      std::abort();
  }
  ms::Signature signature;
  if (ms::read_signature(text, signature) == nullptr) {
    // The trusted comment is a view, and it must lie wholly within the input it was read from.
    if (signature.trusted_comment.data() < text.data() ||
        signature.trusted_comment.data() + signature.trusted_comment.size() > text.data() + text.size())
      std::abort();
  }
  auto verified = ms::verify(keys.key, text, {reinterpret_cast<const std::uint8_t*>(kMessage.data()), kMessage.size()});
  if (verified && !reference_verify(text)) std::abort();
  return 0;
}
