#pragma once
// Our stand-in for the desktop clipboard's format interface, shaped like the one
// the clipboard reader was written against: the clipboard is opened and closed
// around each read, formats are numbered (named ones registered on first use),
// and a format's data is a handle whose block is locked to be read. A block may
// be longer than its content, as a global allocation is.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zorvane::platform {

// The built-in number of UTF-16 text; named formats get numbers from 0xC000 on.
inline constexpr std::uint32_t kUnicodeTextFormat = 13;
inline constexpr std::uint32_t kFirstNamedFormat = 0xC000;
inline constexpr std::string_view kHtmlFormatName = "HTML Format";

using ClipboardHandle = std::uintptr_t;  // 0: none

class ClipboardFormats {
 public:
  virtual ~ClipboardFormats() = default;
  virtual bool open() = 0;
  virtual void close() = 0;
  // The number of a named format; 0 when it cannot be registered.
  virtual std::uint32_t register_format(std::string_view name) = 0;
  // While open: the data of a format, 0 when the clipboard does not hold it.
  virtual ClipboardHandle data(std::uint32_t format) = 0;
  // The block behind a handle and its size; nullptr when it cannot be locked.
  virtual const std::uint8_t* lock(ClipboardHandle handle) = 0;
  virtual std::size_t size(ClipboardHandle handle) = 0;
  virtual void unlock(ClipboardHandle handle) = 0;
};

// The HTML format's block for a UTF-8 fragment: an ASCII header with the byte
// offsets of the document and of the fragment, the document around the
// fragment, and a terminating zero byte.
std::string html_format_block(std::string_view fragment);

// The UTF-16 text block (native byte order) of a UTF-16 text, with its zero unit.
std::string unicode_text_block(std::u16string_view text);

}  // namespace zorvane::platform
