/*
 * Reads the HTML and text formats between one open and one close, and offers the result as a
 * command. Each format's handle is locked only while its block is being parsed, and the parsers
 * return strings of their own, so nothing points into clipboard memory afterwards. Failure to open
 * is the one error; a format that is absent or does not parse just leaves its member empty.
 */
#include "clipboard/clipboard_reader.hpp"

#include "clipboard/clipboard_data.hpp"
#include "shell/command_table.hpp"

namespace zorvane::clipboard {

namespace {

// Unlocks a locked handle on every way out.
class Locked {
 public:
  Locked(platform::ClipboardFormats& clipboard, platform::ClipboardHandle handle)
      : clipboard_(clipboard), handle_(handle), data_(handle ? clipboard.lock(handle) : nullptr) {}
  ~Locked() {
    if (data_) clipboard_.unlock(handle_);
  }
  // A copy would unlock the same handle a second time.
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  // The span is valid only while this object lives.
  std::optional<std::span<const std::uint8_t>> block() const {
    if (!data_) return std::nullopt;
    return std::span<const std::uint8_t>(data_, clipboard_.size(handle_));
  }

 private:
  platform::ClipboardFormats& clipboard_;
  platform::ClipboardHandle handle_;
  const std::uint8_t* data_;
};

}  // namespace

Json to_json(const ClipboardContent& content) {
  Json out = Json::object();
  // A missing format becomes null, while an empty one stays "".
  out["html"] = content.html ? Json(*content.html) : Json(nullptr);
  out["text"] = content.text ? Json(*content.text) : Json(nullptr);
  return out;
}

Result<ClipboardContent> read_clipboard(platform::ClipboardFormats& clipboard) {
  if (!clipboard.open()) return fail(kOpenFailed);
  ClipboardContent content;
  // A zero format id means there is nothing to ask for, so html stays empty.
  if (std::uint32_t html_format = clipboard.register_format(platform::kHtmlFormatName)) {
    Locked html(clipboard, clipboard.data(html_format));
    if (auto block = html.block()) content.html = parse_html_format(*block);
  }
  {
    Locked text(clipboard, clipboard.data(platform::kUnicodeTextFormat));
    if (auto block = text.block()) content.text = decode_unicode_text(*block);
  }
  clipboard.close();
  return content;
}

void add_clipboard_commands(shell::CommandTable& table, std::shared_ptr<platform::ClipboardFormats> clipboard) {
  table.add_sync("read_clipboard", [clipboard](shell::CommandContext&) -> Result<Json> {
    if (!clipboard) return fail(kOpenFailed);
    auto content = read_clipboard(*clipboard);
    if (!content) return fail(content.error());
    return to_json(*content);
  });
}

}  // namespace zorvane::clipboard
