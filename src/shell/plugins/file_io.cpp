#include "shell/plugins/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <utility>

namespace zorvane::shell {
namespace fs = std::filesystem;

namespace {
std::string os_error() { return std::strerror(errno); }

// write() until done; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The temporary file's name beside `path`: the target's name cut (never inside a
// UTF-8 sequence) so that name and suffix fit the 255 bytes a name may take.
fs::path temporary_name(const fs::path& path, const std::string& suffix) {
  constexpr std::size_t kMaxName = 255;
  std::string name = path.filename().string();
  if (name.size() + suffix.size() > kMaxName) {
    std::size_t keep = kMaxName - suffix.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  return path.parent_path() / (name + suffix);
}

// Creates the temporary file beside `path`. A regular file already at "<path>.tmp"
// may be the user's (a save dialog can point anywhere): it is never truncated,
// another name is taken instead.
int create_temporary(const fs::path& path, mode_t mode, fs::path& tmp) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  tmp = temporary_name(path, ".tmp");
  int fd = ::open(tmp.c_str(), kFlags, mode);
  if (fd >= 0 || errno != EEXIST) return fd;
  struct stat existing {};
  if (::lstat(tmp.c_str(), &existing) != 0) return -1;
  errno = EEXIST;
  if (!S_ISREG(existing.st_mode)) return -1;
  std::random_device random;
  for (int attempt = 0; attempt < 16 && fd < 0 && errno == EEXIST; ++attempt) {
    tmp = temporary_name(path, ".tmp-" + std::to_string(random()));
    fd = ::open(tmp.c_str(), kFlags, mode);
  }
  return fd;
}
}  // namespace

Result<AtomicFileWriter> AtomicFileWriter::create(const fs::path& path, mode_t mode) {
  fs::path tmp;
  int fd = create_temporary(path, mode, tmp);
  if (fd < 0) return fail("cannot write " + tmp.string() + ": " + os_error());
  return AtomicFileWriter(path, std::move(tmp), fd);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)), tmp_(std::move(other.tmp_)), fd_(std::exchange(other.fd_, -1)) {}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() {
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
  ::unlink(tmp_.c_str());
}

Result<void> AtomicFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return fail("cannot write " + tmp_.string() + ": already closed");
  if (write_all(fd_, bytes)) return {};
  std::string why = os_error();
  discard();
  return fail("cannot write " + tmp_.string() + ": " + why);
}

Result<void> AtomicFileWriter::commit() {
  if (fd_ < 0) return fail("cannot write " + tmp_.string() + ": already closed");
  if (::fsync(fd_) != 0) {
    std::string why = os_error();
    discard();
    return fail("cannot write " + tmp_.string() + ": " + why);
  }
  if (::close(std::exchange(fd_, -1)) != 0) {
    std::string why = os_error();
    ::unlink(tmp_.c_str());
    return fail("cannot write " + tmp_.string() + ": " + why);
  }
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    std::string why = os_error();
    ::unlink(tmp_.c_str());
    return fail("cannot replace " + path_.string() + ": " + why);
  }
  // The rename reaches the disk only with the folder.
  fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
  auto writer = AtomicFileWriter::create(path, mode);
  if (!writer) return fail(writer.error());
  if (auto written = writer->write(bytes); !written) return written;
  return writer->commit();
}

Result<void> append_to_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail("cannot open " + path.string() + ": " + os_error());
  // One write: O_APPEND makes it land whole at the end.
  bool ok = write_all(fd, bytes);
  std::string why = ok ? "" : os_error();
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = os_error();
  }
  if (!ok) return fail("cannot append to " + path.string() + ": " + why);
  return {};
}

}  // namespace zorvane::shell
