#pragma once
// File writes that never leave a half-written file behind.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/result.hpp"

namespace zorvane::shell {

// Replaces the file's content: temporary file beside it, fsync, rename, fsync
// of the folder. A symbolic link at `path` is replaced, not followed.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Adds the bytes to the end of the file (created when missing) in one write
// with O_APPEND, so appends of several writers never interleave.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zorvane::shell
