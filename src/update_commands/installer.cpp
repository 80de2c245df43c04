/*
 * Puts a downloaded package in the place of the running executable and starts it.
 * running_executable() finds what to replace, and StagedPackage::create() opens a temporary file
 * in the same folder for the download. install_over() checks the ELF header, makes the file
 * durable and renames it into place, and start_detached() forks the successor. The signature is
 * not looked at here: the caller must verify the staged file before install_over(). The
 * architecture constants chosen at compile time decide both the target name and the headers
 * accepted.
 */
#include "update_commands/installer.hpp"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace zorvane::update_commands {

namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
constexpr std::uint16_t kMachine = EM_X86_64;
constexpr unsigned char kClass = ELFCLASS64;
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
constexpr std::uint16_t kMachine = EM_AARCH64;
constexpr unsigned char kClass = ELFCLASS64;
#elif defined(__i386__)
constexpr const char* kArch = "i686";
constexpr std::uint16_t kMachine = EM_386;
constexpr unsigned char kClass = ELFCLASS32;
#else
#error "no update target for this processor"
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

constexpr auto kDeleted = std::string_view(" (deleted)");

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A rename changes the folder, not the file's data, so the folder needs an fsync of its own for
// the new name to survive a power loss.
Result<void> fsync_folder(const std::filesystem::path& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(errno_text("cannot open " + folder.string()));
  int synced = ::fsync(dir);
  ::close(dir);
  if (synced != 0) return fail(errno_text("cannot sync " + folder.string()));
  return {};
}

}  // namespace

const char* update_target() {
  // Static, so that the returned pointer stays valid for the life of the process.
  static const std::string target = std::string("linux-") + kArch;
  return target.c_str();
}

Result<InstallTarget> running_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the running executable: " + ec.message());
  // Linux appends this suffix to the link's text once the file has been unlinked or renamed over.
  // The path then no longer names the running file, and a replacement would land on something
  // else.
  if (exe.native().ends_with(kDeleted)) return fail("the running executable was removed or replaced");
  InstallTarget target{exe, {}};
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  bool first = true;
  // Arguments are separated by NUL bytes, and the first one, the program name, is dropped.
  // "app\0\0b\0" yields "" and "b", so empty arguments keep their place. An unreadable file yields
  // no arguments and no error.
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) target.arguments.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return target;
}

std::optional<std::string> package_format_error(std::span<const unsigned char> head) {
  auto starts = [&](std::initializer_list<unsigned char> magic) {
    return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
  };
  if (starts({'M', 'Z'}) || starts({0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1}))
    return "the package is a Windows installer, which cannot be installed here";
  std::string wanted = std::string("an executable for ") + update_target();
  if (!starts({0x7f, 'E', 'L', 'F'})) return "the package is not " + wanted;
  std::size_t header_size = kClass == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  // The size test comes first because the following reads index into the header; a file cut off
  // inside it is refused here.
  if (head.size() < header_size || head[EI_CLASS] != kClass || head[EI_DATA] != kData)
    return "the package is an ELF file but not " + wanted;
  // e_type and e_machine follow e_ident in both classes, in the file's byte order.
  auto half = [&](std::size_t at) {
    // In a little-endian file the bytes 03 00 give 3 | 0 << 8 = 3, which is ET_DYN.
    // Position-independent executables carry that type, so it is accepted beside ET_EXEC.
    return kData == ELFDATA2LSB ? static_cast<std::uint16_t>(head[at] | head[at + 1] << 8)
                                : static_cast<std::uint16_t>(head[at] << 8 | head[at + 1]);
  };
  std::uint16_t type = half(EI_NIDENT), machine = half(EI_NIDENT + 2);
  if ((type != ET_EXEC && type != ET_DYN) || machine != kMachine) return "the package is an ELF file but not " + wanted;
  return std::nullopt;
}

Result<StagedPackage> StagedPackage::create(const std::filesystem::path& executable) {
  // For /opt/app/client the pattern is /opt/app/.client.update-XXXXXX, and mkostemp writes the
  // chosen name back into the string. Staying in one folder keeps the later rename within one file
  // system, where it is atomic.
  std::string pattern = (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno_text("cannot write beside " + executable.string()));
  return StagedPackage(fd, pattern);
}

StagedPackage::StagedPackage(StagedPackage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), installed_(other.installed_) {
  other.installed_ = true;  // the moved-from one removes nothing
}

StagedPackage::~StagedPackage() {
  if (fd_ >= 0) ::close(fd_);
  if (!installed_) ::unlink(path_.c_str());
}

Result<void> StagedPackage::install_over(const std::filesystem::path& executable) {
  // 64 bytes hold a whole Elf64_Ehdr, the larger of the two headers. pread() takes its own offset,
  // so it does not matter that the download left the descriptor at the end.
  std::array<unsigned char, 64> head{};
  ssize_t n = ::pread(fd_, head.data(), head.size(), 0);
  if (n < 0) return fail(errno_text("cannot read the package"));
  if (auto error = package_format_error(std::span(head.data(), static_cast<std::size_t>(n)))) return fail(*error);
  // The data is synced before the rename; otherwise a crash could leave the executable's name on a
  // file whose contents never reached the disk.
  if (::fsync(fd_) != 0) return fail(errno_text("cannot sync the package"));
  if (::fchmod(fd_, 0755) != 0) return fail(errno_text("cannot make the package executable"));
  if (::rename(path_.c_str(), executable.c_str()) != 0)
    return fail(errno_text("cannot replace " + executable.string()));
  // Set before the folder is synced: the temporary name is gone by now, and the destructor must
  // not unlink it even if the sync fails.
  installed_ = true;
  ::close(std::exchange(fd_, -1));
  return fsync_folder(executable.parent_path());
}

Result<void> start_detached(const InstallTarget& target, bool after_this_process) {
  // Everything the child needs is made before fork: after it only system calls run.
  std::string program = target.executable.string();
  std::vector<std::string> args_storage{program};
  args_storage.insert(args_storage.end(), target.arguments.begin(), target.arguments.end());
  std::vector<char*> argv;
  // The pointers refer into args_storage, which must not change from here until execv().
  for (auto& a : args_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Taken before the fork, so that the child can tell when it has been given another parent.
  pid_t parent = ::getpid();

  pid_t child = ::fork();
  if (child < 0) return fail(errno_text("cannot start " + program));
  if (child == 0) {
    ::setsid();
    // A blocked-signal mask survives execv(), so it is cleared; the new client would otherwise
    // inherit whatever this thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    if (after_this_process) {
      timespec tick{0, 50'000'000};
      // Once the parent ends, getppid() changes and the wait stops. The limit is 600 ticks of 50
      // ms, or 30 s, after which the program starts anyway.
      for (int i = 0; i < 600 && ::getppid() == parent; ++i) ::nanosleep(&tick, nullptr);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Success means that the fork worked. A failing execv() ends the child with 127 and is not
  // reported here.
  return {};
}

}  // namespace zorvane::update_commands
