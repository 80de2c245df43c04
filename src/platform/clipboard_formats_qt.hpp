#pragma once
// The clipboard formats over Qt's clipboard (the window thread's).
#include <memory>

#include "platform/clipboard_formats.hpp"

namespace zorvane::platform {

std::unique_ptr<ClipboardFormats> make_qt_clipboard_formats();

}  // namespace zorvane::platform
