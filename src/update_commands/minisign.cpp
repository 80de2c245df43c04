/*
 * Checks minisign signatures with libsodium, for a message in memory or a file on disk. Each
 * public check starts the library, then read() unpacks the signature text and compares its key id
 * with the expected key. check_message() tests the signature over the package or its digest, and
 * check_global() tests the one over the trusted comment. verify() and verify_file() need both to
 * pass, while verified_trusted_comment() needs the second alone and so can run before a package
 * exists.
 */
#include "update_commands/minisign.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sodium.h>

namespace zorvane::update_commands::minisign {

namespace {

constexpr std::size_t kBlock = 1 << 20;

Result<void> sodium_ready() {
  // Run once, even with several threads calling; the result is kept for the life of the process.
  // sodium_init() returns 1 when the library was already started, so only a negative value is a
  // failure.
  static const int ready = sodium_init();
  if (ready < 0) return fail("the signature library cannot start");
  return {};
}

struct ReadSignature {
  std::string text;  // owns what signature.trusted_comment points into
  Signature signature;
};

Result<ReadSignature> read(const PublicKey& key, std::string_view signature_text) {
  auto text = signature_file_text(signature_text);
  if (!text) return fail(text.error());
  // The text moves into the result before it is parsed, so that the trusted comment is a view into
  // the string returned with it.
  ReadSignature out{std::move(*text), {}};
  if (const char* error = read_signature(out.text, out.signature))
    return fail(std::string("invalid signature: ") + error);
  // The key id is a plain label and proves nothing. Comparing it first gives a clearer error than
  // a failed signature check would.
  if (out.signature.key_id != key.key_id) {
    return fail("the signature was made with another key (key id " + key_id_text(out.signature.key_id) + ", expected " +
                key_id_text(key.key_id) + ")");
  }
  return out;
}

// The global signature binds the trusted comment to this signature.
Result<void> check_global(const PublicKey& key, const Signature& signature) {
  // The signed bytes are the 64 of the package signature followed directly by the comment: a
  // 20-byte comment makes 84. Changing either one breaks the check.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), covered.data(), covered.size(), key.key.data()) !=
      0) {
    return fail("the signature's trusted comment does not verify");
  }
  return {};
}

Result<void> check_message(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message) {
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return fail("the signature does not match the package");
  return {};
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string key_id_text(const KeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The id is printed from its last byte to its first, as a little-endian number: bytes ending in
  // 02 AB give text beginning "AB02".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kDigits[*it >> 4];
    out += kDigits[*it & 0x0f];
  }
  return out;
}

Result<std::string> signature_file_text(std::string_view text) {
  if (text.starts_with(detail::kUntrusted)) return std::string(text);
  // Base64 turns 3 bytes into 4 characters, so the limit on the decoded text is scaled by 4/3,
  // with 4 more for the last group. It is tested before the buffer is allocated.
  if (text.size() > kMaxSignatureText * 4 / 3 + 4) return fail("invalid signature: the signature is too long");
  // Rounded up for a partial last group: 10 characters get 10 / 4 * 3 + 3 = 9 bytes. The decoder's
  // return value then cuts the string to its real length.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  auto length = ::zorvane::decode_base64(text, bytes);
  if (length < 0) return fail("invalid signature: neither a signature file nor its Base64");
  return std::string(bytes.begin(), bytes.begin() + length);
}

Result<void> verify(const PublicKey& key, std::string_view signature_text, std::span<const std::uint8_t> message) {
  if (auto ready = sodium_ready(); !ready) return ready;
  auto read_back = read(key, signature_text);
  if (!read_back) return fail(read_back.error());
  const Signature& signature = read_back->signature;
  if (signature.algorithm == Algorithm::prehashed) {
    // In prehashed mode the signature covers the 64-byte BLAKE2b digest, not the message, so the
    // digest takes the message's place in check_message().
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    if (auto checked = check_message(key, signature, digest); !checked) return checked;
  } else if (auto checked = check_message(key, signature, message); !checked) {
    return checked;
  }
  return check_global(key, signature);
}

// Vouches for the comment alone. The package signature is covered as bytes but not tested against
// any package, so the package still needs verify() or verify_file().
Result<std::string> verified_trusted_comment(const PublicKey& key, std::string_view signature_text) {
  if (auto ready = sodium_ready(); !ready) return fail(ready.error());
  auto read_back = read(key, signature_text);
  if (!read_back) return fail(read_back.error());
  if (auto checked = check_global(key, read_back->signature); !checked) return fail(checked.error());
  // Copied, because the view points into read_back, which ends with this function.
  return std::string(read_back->signature.trusted_comment);
}

Result<void> verify_file(const PublicKey& key, std::string_view signature_text, const std::filesystem::path& file) {
  if (auto ready = sodium_ready(); !ready) return ready;
  auto read_back = read(key, signature_text);
  if (!read_back) return fail(read_back.error());
  const Signature& signature = read_back->signature;

  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text("cannot read the package"));
  // Closes the descriptor on every return below, errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) return fail(errno_text("cannot read the package"));
  auto size = static_cast<std::size_t>(info.st_size);

  if (signature.algorithm == Algorithm::prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // The file is hashed block by block, so memory use stays at 1 MiB whatever the package size.
    // Short reads are fine, since each update takes just the n bytes read.
    std::vector<std::uint8_t> block(kBlock);
    for (;;) {
      ssize_t n = ::read(fd, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno_text("cannot read the package"));
      if (n == 0) break;
      crypto_generichash_update(&state, block.data(), static_cast<std::size_t>(n));
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    if (auto checked = check_message(key, signature, digest); !checked) return checked;
    return check_global(key, signature);
  }

  // "Ed" signs the bytes themselves: the file is mapped, not copied.
  if (size == 0) {
    // mmap() refuses a length of zero, so an empty file is checked as an empty message.
    if (auto checked = check_message(key, signature, {}); !checked) return checked;
    return check_global(key, signature);
  }
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return fail(errno_text("cannot read the package"));
  madvise(mapped, size, MADV_SEQUENTIAL);
  // The one-call check needs the message as a single contiguous range, which the mapping provides.
  // The verdict is kept in `checked` so that the mapping is released before either outcome
  // returns.
  auto checked = check_message(key, signature, {static_cast<const std::uint8_t*>(mapped), size});
  munmap(mapped, size);
  if (!checked) return checked;
  return check_global(key, signature);
}

}  // namespace zorvane::update_commands::minisign
