/*
 * Collects a request head and edits it as text. HeadReader finds the blank line and leaves later
 * bytes to the caller; the other functions each take a head and return a new one, sharing no
 * state. strip_path_prefix works on the request line, close_after_answer and rewrite_head on whole
 * lines split at CR LF. Only rewrite_head decodes the bytes as UTF-8 first.
 */
#include "livekit_proxy/request_head.hpp"

#include <algorithm>
#include <vector>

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
  // The range narrows for four lead bytes: after E0 and F0 it shuts out overlong forms, after ED
  // surrogates, after F4 code points above U+10FFFF.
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
    // A stray continuation byte, or a lead that can begin no valid sequence, is replaced alone.
    invalid = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (at + i >= s.size() || byte(at + i) < lo || byte(at + i) > hi) {
      // For E2 82 41 the third byte fails at i = 2, so E2 82 becomes one replacement and 41 is
      // read afresh as "A".
      invalid = i;
      return 0;
    }
  }
  return length;
}

// Only `line` is folded to lower case, so the prefix must be given in lower case.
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
  // The shift drops the oldest of four bytes. The cast keeps a byte above 0x7f from being
  // sign-extended over the others.
  window_ = (window_ << 8) | static_cast<unsigned char>(byte);
  if (window_ == kHeadEnd) return Step::complete;
  return head_.size() > kMaxHeadBytes ? Step::too_large : Step::more;
}

// `used` counts the byte that ended the loop, so bytes.substr(used) is what follows the head.
// Empty input answers `more` with 0 used.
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
      // `invalid` is at least 1 whenever the length is 0, so the loop moves on with each turn.
      at += invalid;
    }
  }
  return out;
}

std::optional<std::string> strip_path_prefix(std::string_view head, std::string_view prefix) {
  // Without a CR LF, find answers npos and min turns that into the head's size, so the whole text
  // counts as the first line.
  const std::size_t line_end = std::min(head.find("\r\n"), head.size());
  const std::size_t space = head.find(' ');
  if (space == std::string_view::npos || space >= line_end || prefix.empty()) return std::nullopt;
  const std::size_t target = space + 1;
  if (line_end - target <= prefix.size()) return std::nullopt;  // the prefix, then at least " HTTP/x"
  // The differing bits of all positions are gathered instead of stopping at the first, so the time
  // does not tell how much of the prefix matched.
  unsigned char differ = 0;
  for (std::size_t i = 0; i < prefix.size(); ++i) differ |= static_cast<unsigned char>(head[target + i] ^ prefix[i]);
  const char next = head[target + prefix.size()];
  // With the prefix "/abc", the target "/abcd" is refused here, because "d" does not end the path
  // segment.
  if (differ != 0 || (next != '/' && next != '?' && next != ' ')) return std::nullopt;
  std::string out(head.substr(0, target));
  if (next != '/') out += '/';
  out.append(head.substr(target + prefix.size()));
  return out;
}

std::string close_after_answer(std::string head) {
  std::string out;
  bool upgrade = false, connection = false;
  std::string_view rest = head;
  // These views point into `head`, which must stay unchanged until `out` is built.
  std::vector<std::string_view> lines;
  for (auto end = rest.find("\r\n"); end != std::string_view::npos; end = rest.find("\r\n")) {
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }
  for (auto line : lines) upgrade = upgrade || starts_with_ignoring_case(line, "upgrade:");
  // The last line collected must be the empty one that ends a head; a text without it is returned
  // as it came.
  if (upgrade || lines.empty() || !lines.back().empty()) return head;
  // 19 is the length of "Connection: close" with its CR LF, the most that can be added.
  out.reserve(head.size() + 19);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (starts_with_ignoring_case(lines[i], "connection:")) {
      if (connection) continue;
      connection = true;
      out.append("Connection: close\r\n");
      continue;
    }
    out.append(lines[i]).append("\r\n");
  }
  if (!connection) out.append("Connection: close\r\n");
  out.append("\r\n");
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
    // A complete head ends in an empty piece after its last CR LF; leaving before the append keeps
    // the blank line without adding another.
    if (end == std::string_view::npos) break;
    out.append("\r\n");
    rest.remove_prefix(end + 2);
  }
  return out;
}

}  // namespace zorvane::livekit_proxy
