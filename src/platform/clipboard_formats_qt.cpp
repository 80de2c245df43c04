/*
 * Serves Qt's clipboard through the open, data, lock, close sequence of ClipboardFormats. open()
 * converts the HTML and text on offer into blocks keyed by format number, and the later calls read
 * those blocks without going back to Qt. A handle is the address of a block in the map, so it and
 * any locked pointer hold only until close().
 */
#include "platform/clipboard_formats_qt.hpp"

#include <map>
#include <string>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace zorvane::platform {

namespace {

// Opening takes a snapshot of what the desktop's clipboard offers: its HTML as the
// HTML format's block, its plain text as UTF-16. Only on the window thread.
class QtClipboardFormats : public ClipboardFormats {
 public:
  bool open() override {
    if (is_open_) return false;
    // QClipboard needs a QGuiApplication; with a plain QCoreApplication, or none, the cast gives
    // null and opening fails.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return false;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime) return false;
    blocks_.clear();
    if (mime->hasHtml()) blocks_[format_number(kHtmlFormatName)] = html_format_block(mime->html().toStdString());
    if (mime->hasText()) {
      QString text = mime->text();
      if (!text.isEmpty()) blocks_[kUnicodeTextFormat] = unicode_text_block(text.toStdU16String());
    }
    is_open_ = true;
    return true;
  }

  void close() override {
    blocks_.clear();
    is_open_ = false;
  }

  std::uint32_t register_format(std::string_view name) override { return format_number(name); }

  ClipboardHandle data(std::uint32_t format) override {
    if (!is_open_) return 0;
    auto it = blocks_.find(format);
    return it == blocks_.end() ? 0 : reinterpret_cast<ClipboardHandle>(&it->second);
  }

  const std::uint8_t* lock(ClipboardHandle handle) override {
    return handle ? reinterpret_cast<const std::uint8_t*>(block(handle).data()) : nullptr;
  }
  std::size_t size(ClipboardHandle handle) override { return handle ? block(handle).size() : 0; }
  // Nothing to release: the block belongs to blocks_ until close().
  void unlock(ClipboardHandle) override {}

 private:
  static const std::string& block(ClipboardHandle handle) { return *reinterpret_cast<const std::string*>(handle); }

  std::uint32_t format_number(std::string_view name) {
    // The first name gets 0xC000, the next 0xC001; a known name keeps its number, as names_ is not
    // cleared by close().
    auto [it, added] = names_.try_emplace(std::string(name), kFirstNamedFormat + names_.size());
    return it->second;
  }

  bool is_open_ = false;
  std::map<std::string, std::uint32_t, std::less<>> names_;
  std::map<std::uint32_t, std::string> blocks_;
};

}  // namespace

std::unique_ptr<ClipboardFormats> make_qt_clipboard_formats() { return std::make_unique<QtClipboardFormats>(); }

}  // namespace zorvane::platform
