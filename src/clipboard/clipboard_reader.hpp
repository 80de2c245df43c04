#pragma once
// `read_clipboard`: the HTML fragment and the Unicode text of the clipboard, read
// in one opening of it.
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/clipboard_formats.hpp"
#include "shell/json.hpp"

#include <memory>

namespace zorvane::shell {
class CommandTable;
}

namespace zorvane::clipboard {

inline constexpr const char* kOpenFailed = "OpenClipboard failed";

struct ClipboardContent {
  std::optional<std::string> html;  // UTF-8
  std::optional<std::string> text;  // UTF-8, decoded from UTF-16
};

// {"html": ..., "text": ...}, both members always, in this order.
Json to_json(const ClipboardContent& content);

Result<ClipboardContent> read_clipboard(platform::ClipboardFormats& clipboard);

// The `read_clipboard` row over `clipboard`; without one it answers the open failure.
void add_clipboard_commands(shell::CommandTable& table, std::shared_ptr<platform::ClipboardFormats> clipboard);

}  // namespace zorvane::clipboard
