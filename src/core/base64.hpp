#pragma once
// Standard Base64 with its padding, the one form the page, the update keys and
// signatures use. Decoding is strict: exactly one text per value (no stray bits,
// padding only at the end).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvane {

namespace base64_detail {

inline constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace base64_detail

// The decoded length of `text`, written to `out`; -1 when `text` is not Base64 or
// `out` is too small.
constexpr std::ptrdiff_t decode_base64(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 4 != 0) return -1;
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  std::size_t length = text.size() / 4 * 3 - padding;
  if (length > out.size()) return -1;
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      int v = base64_detail::value(c);
      bool pad = c == '=' && i + 4 == text.size() && j >= 4 - padding;
      if (v < 0 && !pad) return -1;
      group = group << 6 | static_cast<std::uint32_t>(v < 0 ? 0 : v);
    }
    std::size_t bytes = i + 4 == text.size() ? 3 - padding : 3;
    if (bytes < 3 && (group & ((1u << (8 * (3 - bytes))) - 1)) != 0) return -1;
    for (std::size_t k = 0; k < bytes; ++k) out[written++] = static_cast<std::uint8_t>(group >> (16 - 8 * k));
  }
  return static_cast<std::ptrdiff_t>(written);
}

// The bytes `text` encodes; nothing when it is not Base64.
inline std::optional<std::string> decode_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  auto length = decode_base64(text, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  if (length < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

inline std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t left = bytes.size() - i;
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += base64_detail::kAlphabet[(group >> 18) & 63];
    out += base64_detail::kAlphabet[(group >> 12) & 63];
    out += left > 1 ? base64_detail::kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? base64_detail::kAlphabet[group & 63] : '=';
  }
  return out;
}

}  // namespace zorvane
