#include "livekit_proxy/request_head.hpp"

namespace zorvane::livekit_proxy {
namespace {

constexpr std::uint32_t kHeadEnd = 0x0d0a0d0a;  // CR LF CR LF
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `at`, or 0 with `invalid` set to the
// length of the maximal subpart to replace.
std::size_t valid_sequence(std::string_view s, std::size_t at, std::size_t& invalid) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    invalid = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (at + i >= s.size() || byte(at + i) < lo || byte(at + i) > hi) {
      invalid = i;
      return 0;
    }
  }
  return length;
}

bool starts_with_ignoring_case(std::string_view line, std::string_view lower_prefix) {
  if (line.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace

HeadReader::Step HeadReader::push(char byte) {
  head_.push_back(byte);
  window_ = (window_ << 8) | static_cast<unsigned char>(byte);
  if (window_ == kHeadEnd) return Step::complete;
  return head_.size() > kMaxHeadBytes ? Step::too_large : Step::more;
}

HeadReader::Fed HeadReader::feed(std::string_view bytes) {
  Fed fed{Step::more, 0};
  while (fed.used < bytes.size() && fed.step == Step::more) fed.step = push(bytes[fed.used++]);
  return fed;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t invalid = 0;
    std::size_t length = valid_sequence(bytes, at, invalid);
    if (length > 0) {
      out.append(bytes.substr(at, length));
      at += length;
    } else {
      out.append(kReplacement);
      at += invalid;
    }
  }
  return out;
}

std::string rewrite_head(std::string_view head, std::string_view remote_host) {
  const std::string text = decode_utf8_lossy(head);
  std::string out;
  out.reserve(text.size() + 128);
  std::string_view rest = text;
  for (;;) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    if (starts_with_ignoring_case(line, "host:")) {
      out.append("Host: ").append(remote_host);
    } else if (starts_with_ignoring_case(line, "origin:")) {
      out.append("Origin: https://").append(remote_host);
    } else {
      out.append(line);
    }
    if (end == std::string_view::npos) break;
    out.append("\r\n");
    rest.remove_prefix(end + 2);
  }
  return out;
}

}  // namespace zorvane::livekit_proxy
