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

// The same for content that arrives in pieces: written to the temporary file as it
// comes, and in place only on commit(). Dropped uncommitted, it leaves the file as it was.
class AtomicFileWriter {
 public:
  static Result<AtomicFileWriter> create(const std::filesystem::path& path, mode_t mode);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  Result<void> write(std::string_view bytes);
  Result<void> commit();

 private:
  AtomicFileWriter(std::filesystem::path path, std::filesystem::path tmp, int fd)
      : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}
  void discard();
  std::filesystem::path path_;
  std::filesystem::path tmp_;
  int fd_ = -1;
};

// Adds the bytes to the end of the file (created when missing) in one write
// with O_APPEND, so appends of several writers never interleave.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zorvane::shell
