/*
 * Turns raw clipboard bytes into UTF-8 strings without touching the clipboard itself. HTML blocks
 * are cut at their first zero byte, checked as UTF-8, and then sliced by the two byte offsets
 * written in their own header. UTF-16 blocks are walked unit by unit, joining surrogate pairs, and
 * re-encoded through append_utf8. Both parsers answer nothing on malformed input instead of
 * repairing it, so a caller gets the complete text or none.
 */
#include "clipboard/clipboard_data.hpp"

#include <cstring>
#include <limits>
#include <string_view>

namespace zorvane::clipboard {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// An unsigned decimal with an optional leading "+"; nothing for anything else or on overflow.
std::optional<std::size_t> parse_offset(std::string_view digits) {
  // Just one sign is taken off: "+" alone is then empty and "++5" fails the digit test, so both
  // give nothing.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, because an unsigned wrap would pass unnoticed. Were the maximum
    // 255, value 25 with digit 5 passes (250 / 10 = 25), while digit 6 is refused (249 / 10 = 24).
    if (value > (std::numeric_limits<std::size_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// The value of "name:" at its first occurrence: the rest of its line, trimmed.
std::optional<std::size_t> header_offset(std::string_view data, std::string_view name) {
  std::string key(name);
  key.push_back(':');
  auto at = data.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = data.substr(at + key.size());
  // On a last line without a newline, find gives npos and substr keeps everything that is left.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return parse_offset(line);
}

// Expects a code point up to 0x10FFFF that is no surrogate; decode_unicode_text sees to that.
// 0x20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    std::uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // The smallest code point that needs this length; anything below it is an overlong form.
    char32_t min;
    char32_t cp;
    if ((b & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = b & 0x07;
    } else {
      return false;
    }
    // i is below n here, so the subtraction cannot wrap, and the continuation loop stays inside
    // the span.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      std::uint8_t c = bytes[i + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum 0x80, and is refused; ED A0 80 decodes to 0xD800, a
    // surrogate, and is refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> parse_html_format(std::span<const std::uint8_t> block) {
  // An empty span may hold a null pointer, which memchr must not be given even for a length of
  // zero.
  const void* zero = block.empty() ? nullptr : std::memchr(block.data(), 0, block.size());
  std::span<const std::uint8_t> data =
      zero ? block.first(static_cast<const std::uint8_t*>(zero) - block.data()) : block;
  if (!valid_utf8(data)) return std::nullopt;
  std::string_view text = as_text(data);
  auto start = header_offset(text, "StartFragment");
  auto end = header_offset(text, "EndFragment");
  // With start <= end and end <= size, both arguments of subspan are in range. Equal offsets are
  // valid and give an empty string, which differs from nothing.
  if (!start || !end || *start > *end || *end > data.size()) return std::nullopt;
  auto fragment = data.subspan(*start, *end - *start);
  // The offsets count bytes and can split a character even in valid text: starting at the second
  // byte of C3 A9 leaves a stray A9.
  if (!valid_utf8(fragment)) return std::nullopt;
  return std::string(as_text(fragment));
}

std::optional<std::string> decode_unicode_text(std::span<const std::uint8_t> block) {
  // An odd last byte is no whole unit and is ignored.
  const std::size_t units = block.size() / 2;
  auto unit = [&](std::size_t i) {
    char16_t u;
    // Copied, not read through a cast pointer, since a byte block need not be aligned for
    // char16_t.
    std::memcpy(&u, block.data() + 2 * i, sizeof u);
    return u;
  };
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      char16_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      // Steps over the low half, which the next round would otherwise refuse as a lone surrogate.
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace zorvane::clipboard
