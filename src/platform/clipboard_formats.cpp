/*
 * Builds the byte blocks that a clipboard reader gets for HTML and for UTF-16 text. Both end in a
 * zero terminator that counts towards the block's size.
 */
#include "platform/clipboard_formats.hpp"

#include <cstdio>
#include <cstring>

namespace zorvane::platform {

namespace {

std::string offset(std::size_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010zu", value);
  return digits;
}

}  // namespace

std::string html_format_block(std::string_view fragment) {
  // Offsets are written with ten digits, so the header's length is known before them.
  const std::string prefix = "<html><body>\r\n<!--StartFragment-->";
  const std::string suffix = "<!--EndFragment-->\r\n</body>\r\n</html>";
  // The zeros only stand in for the offsets, so this text must match the header built below byte
  // for byte. It is 105 bytes long and the prefix 34, so an 8-byte fragment runs from 139 to 147
  // and the document ends at 183, before the terminating zero.
  const std::size_t header_size = std::strlen(
      "Version:0.9\r\nStartHTML:0000000000\r\nEndHTML:0000000000\r\n"
      "StartFragment:0000000000\r\nEndFragment:0000000000\r\n");
  const std::size_t start_html = header_size;
  const std::size_t start_fragment = start_html + prefix.size();
  const std::size_t end_fragment = start_fragment + fragment.size();
  const std::size_t end_html = end_fragment + suffix.size();
  std::string out = "Version:0.9\r\nStartHTML:" + offset(start_html) + "\r\nEndHTML:" + offset(end_html) +
                    "\r\nStartFragment:" + offset(start_fragment) + "\r\nEndFragment:" + offset(end_fragment) + "\r\n";
  out += prefix;
  out.append(fragment);
  out += suffix;
  out.push_back('\0');
  return out;
}

std::string unicode_text_block(std::u16string_view text) {
  std::string out((text.size() + 1) * sizeof(char16_t), '\0');
  std::memcpy(out.data(), text.data(), text.size() * sizeof(char16_t));
  return out;
}

}  // namespace zorvane::platform
