#pragma once
// Parsers of the clipboard's raw blocks: pure, so they are tested and fuzzed on bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zorvane::clipboard {

// The fragment between the StartFragment and EndFragment offsets of an HTML
// format block; nothing when the block or its offsets are not valid.
std::optional<std::string> parse_html_format(std::span<const std::uint8_t> block);

// The text of a UTF-16 block (native byte order) up to its first zero unit, as
// UTF-8; nothing when it is not valid UTF-16.
std::optional<std::string> decode_unicode_text(std::span<const std::uint8_t> block);

// Whether the bytes are UTF-8 as strictly defined (no overlong forms, no surrogates).
bool valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace zorvane::clipboard
