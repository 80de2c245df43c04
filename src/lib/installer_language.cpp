/*
 * Turns a registry text value into trimmed UTF-8 and serves one such value, the installer's
 * language, as a command. The bytes go through decode_registry_text in three steps: UTF-16LE to
 * code points, clean-up, then UTF-8, so the clean-up in the middle need not care about either
 * encoding. An absent value, another type and a blank text all end as nullopt, which the command
 * answers as JSON null and not as an error.
 */
#include "lib/installer_language.hpp"

#include <algorithm>

namespace zorvane::lib {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::u32string decode_utf16le(const std::vector<std::uint8_t>& data) {
  std::u32string out;
  std::size_t units = data.size() / 2;  // an odd last byte is ignored
  auto unit = [&](std::size_t i) -> char16_t { return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8)); };
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units) {
        char16_t low = unit(i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // The units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
          // Skips the low half just used; otherwise the next round would add a U+FFFD for it.
          ++i;
          continue;
        }
      }
      // Only the high half is replaced: the unit after it is decoded on its own in the next round.
      out.push_back(kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Expects no surrogates, which decode_utf16le has already replaced. U+00E9, for example, takes the
// two-byte branch and becomes C3 A9.
std::string to_utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_registry_text(std::uint32_t type, const std::vector<std::uint8_t>& data) {
  if (type != platform::kRegSz && type != platform::kRegExpandSz && type != platform::kRegMultiSz) {
    return std::nullopt;
  }
  std::u32string text = decode_utf16le(data);
  while (!text.empty() && text.back() == U'\0') text.pop_back();
  if (type == platform::kRegMultiSz) std::replace(text.begin(), text.end(), U'\0', U'\n');
  auto first = std::find_if_not(text.begin(), text.end(), is_white_space);
  auto last = std::find_if_not(text.rbegin(), text.rend(), is_white_space).base();
  // In a text of white space alone, first is the end and last the beginning, so a test for
  // equality would miss it.
  if (first >= last) return std::nullopt;
  return to_utf8(std::u32string(first, last));
}

std::optional<std::string> get_installer_language(const platform::Registry& registry) {
  auto value = platform::read_current_user_value(registry, "Software\\Zorvane\\Installer", "Language");
  if (!value) return std::nullopt;
  return decode_registry_text(value->type, value->data);
}

void add_installer_language_commands(shell::CommandTable& table, std::shared_ptr<const platform::Registry> registry) {
  if (!registry) registry = std::make_shared<platform::FileRegistry>();
  // The lambda holds a share of the registry, which keeps it alive as long as the command.
  table.add_sync("get_installer_language", [registry](shell::CommandContext&) -> Result<Json> {
    auto language = get_installer_language(*registry);
    if (!language) return Json(nullptr);
    return Json(*language);
  });
}

}  // namespace zorvane::lib
