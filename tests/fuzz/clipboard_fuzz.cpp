// libFuzzer target: the clipboard's HTML-format parser and UTF-16 decoder on
// arbitrary blocks. The input buffer is exactly as long as the block, so a read
// past it is caught by AddressSanitizer.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "clipboard/clipboard_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> block(data, size);
  if (auto html = zorvane::clipboard::parse_html_format(block)) {
    std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(html->data()), html->size());
    if (html->size() > size || !zorvane::clipboard::valid_utf8(out)) std::abort();
  }
  if (auto text = zorvane::clipboard::decode_unicode_text(block)) {
    // Every unit becomes at most three bytes of UTF-8 (a surrogate pair four for two units).
    std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    if (text->size() > size / 2 * 3 || !zorvane::clipboard::valid_utf8(out)) std::abort();
  }
  return 0;
}
