#pragma once
// Installation on this platform: an update package is the client's own executable
// for this build's target, a single ELF file. It is downloaded into a temporary
// file beside the running executable, and only after its signature verified does
// it replace the executable (fsync, mode 0755, rename over the old one); then the
// new executable is started. Anything else is refused and nothing is touched.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zorvane::update_commands {

// The build's "os-arch", the target the endpoint is asked for.
const char* update_target();

// The executable to replace and the arguments to start the new one with.
struct InstallTarget {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // without the program name
};

// This process's own executable and arguments.
Result<InstallTarget> running_executable();

// A temporary file in the folder of the executable it is to replace; removed when
// it goes unless it was installed.
class StagedPackage {
 public:
  static Result<StagedPackage> create(const std::filesystem::path& executable);
  StagedPackage(StagedPackage&& other) noexcept;
  StagedPackage& operator=(StagedPackage&&) = delete;
  ~StagedPackage();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Refuses anything but an ELF executable for this target; then makes the file
  // durable, mode 0755, and renames it over `executable`.
  Result<void> install_over(const std::filesystem::path& executable);

 private:
  StagedPackage(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
  bool installed_ = false;
};

// Why the first bytes of a package are not an executable for this target, or nothing.
std::optional<std::string> package_format_error(std::span<const unsigned char> head);

// Starts the executable with the arguments, detached from this process. With
// `after_this_process` it starts once this process has ended (at most 30 s later),
// so that the new client does not meet the old one's files still open.
Result<void> start_detached(const InstallTarget& target, bool after_this_process);

}  // namespace zorvane::update_commands
