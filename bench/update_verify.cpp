// Update packages: the signature check of a 100 MiB package ("ED", prehashed, and
// "Ed", over the bytes) beside SHA-256 of the same file with OpenSSL, and the
// peak resident memory that a 10 MiB and a 100 MiB download add to the process
// (the package streams to a file, so the two should be alike).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include "fake_app.hpp"
#include "https_stub.hpp"
#include "minisign_signer.hpp"
#include "update_commands/commands.hpp"
#include "update_commands/minisign.hpp"
#include "workload.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zorvane;
constexpr std::size_t kMiB = 1 << 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A xorshift generator with a fixed seed, so one size gives the same bytes in each run. The seed
// must not be zero: every shift and xor would leave zero as it is, and the package would be all
// zero bytes.
std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// The clock covers opening and reading the file as well as hashing it, since verify_file, which it
// is compared with, is handed a path too.
double sha256_file(const fs::path& path) {
  auto start = Clock::now();
  std::ifstream in(path, std::ios::binary);
  std::string block(kMiB, '\0');
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  // A short last read sets the stream's fail bit but still leaves its bytes in the block, so
  // gcount decides. For 2.5 MiB: two full blocks, then half a block through the second condition,
  // then a count of 0 ends the loop.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, block.data(), static_cast<std::size_t>(in.gcount()));
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  return seconds_since(start);
}

// VmHWM is the highest resident size the kernel has noted for the process, in KiB; stol skips the
// padding and stops at the unit. Answers -1 when the line is not found.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// Writing 5 here makes Linux set VmHWM back to the present resident size. Without it the second
// download would be measured against the peak of the first.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The stand-in serving `megabytes` of package runs in a child process, so that its
// copy of the package is not counted here. Answers the peak growth in KiB.
long download_growth(std::size_t megabytes, const ::testing::MinisignSigner& signer, const fs::path& dir) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  ::testing::TestCert cert = ::testing::make_self_signed();
  // Forked before the FakeApp below exists, so the child carries no copy of it.
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    // One block of 1 MiB repeated; `whole` joins the same blocks, so the signature covers exactly
    // what /package sends.
    std::vector<std::string> chunks(megabytes, package_bytes(kMiB));
    std::string whole;
    for (const auto& c : chunks) whole += c;
    std::string release;
    ::testing::HttpsStub* stub = nullptr;
    ::testing::HttpsStub server(cert, [&](const ::testing::StubRequest& r) {
      if (r.path == "/package") return ::testing::StubReply{200, "OK", chunks};
      return ::testing::StubReply{200, "OK", {release}};
    });
    stub = &server;
    // The URL needs the server's port, so the release text can be filled in only once the server
    // is up. The handler reads it by reference, and the port goes to the parent afterwards, so no
    // download starts on an empty answer.
    release = R"({"version":"9.0.0","url":")" + stub->url("/package") + R"(","signature":")" +
              ::testing::to_base64(signer.sign(whole, true, "zorvane 9.0.0")) + R"("})";
    std::uint16_t port = server.port();
    if (write(ready[1], &port, sizeof port) != sizeof port) _exit(1);
    // Keeps the server's process alive until the parent's SIGTERM.
    pause();
    _exit(0);
  }
  // With the parent's write end closed, a child that dies before sending its port makes the read
  // return 0 instead of blocking for good.
  close(ready[1]);
  std::uint16_t port = 0;
  if (read(ready[0], &port, sizeof port) != sizeof port) return -1;
  close(ready[0]);

  ::testing::FakeApp app(1);
  app.mutable_config().version = "1.1.9";
  app.mutable_config().updater.public_key = signer.public_key_base64();
  update_commands::UpdateOptions options;
  options.service_host = "127.0.0.1:" + std::to_string(port);
  // The install target is a scratch file, written afresh for each call, and not the benchmark's
  // own executable.
  fs::path executable = dir / "zorvane";
  std::ofstream(executable) << "old";
  options.install_target = [&] {
    return Result<update_commands::InstallTarget>(update_commands::InstallTarget{executable, {}});
  };
  options.start_after_exit = false;
  std::atomic<bool> cancelled{false};
  // The reset has to come before the reading: `before` is then close to what is resident now, and
  // the growth is what the download adds. A reading of 50,000 KiB and a later peak of 58,000 give
  // 8,000.
  reset_peak_rss();
  long before = peak_rss_kib();
  auto start = Clock::now();
  auto result = update_commands::download_and_install_update(app, "https://127.0.0.1:" + std::to_string(port), options,
                                                             cancelled);
  double took = seconds_since(start);
  long growth = peak_rss_kib() - before;
  // Ends the server and reaps it, so its copies of the package are gone before the next
  // measurement.
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  // The package is not an executable: the download, the check and the refusal all ran.
  std::printf("  %3zu MiB download: %.2f s, %s\n", megabytes, took,
              result ? "installed" : result.error().substr(0, 80).c_str());
  return growth;
}

}  // namespace

int main() {
  // Set ahead of the first request, so that a proxy configured in the environment is not put
  // between the downloader and the loopback server.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  spdlog::set_level(spdlog::level::warn);
  std::string pattern = (fs::temp_directory_path() / "zorvane-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real directory name afterwards.
  if (!mkdtemp(pattern.data())) return 1;
  fs::path dir = pattern;
  ::testing::MinisignSigner signer;

  std::printf("memory (peak resident growth of the downloading process)\n");
  // The large package is derived from the small one, so the printed package ratio of 10 holds for
  // the tiny workload (1 and 10 MiB) too.
  const std::size_t small_mib = bench::sized<std::size_t>(10, 1), large_mib = small_mib * 10;
  long small = download_growth(small_mib, signer, dir);
  long large = download_growth(large_mib, signer, dir);
  // A growth of 0, or the -1 of a failed run, prints a ratio of 0.00 instead of dividing by it.
  std::printf("  growth: %ld KiB for %zu MiB, %ld KiB for %zu MiB; ratio %.2f (package ratio 10.00)\n", small,
              small_mib, large, large_mib, small > 0 ? static_cast<double>(large) / static_cast<double>(small) : 0.0);

  const std::size_t size = large_mib * kMiB;
  std::string bytes = package_bytes(size);
  fs::path file = dir / "package";
  std::ofstream(file, std::ios::binary) << bytes;
  update_commands::minisign::PublicKey key;
  update_commands::minisign::read_public_key_base64(signer.public_key_base64(), key);
  // Both signatures are made while the bytes are still in memory; the rounds below work from the
  // file.
  std::string prehashed = signer.sign(bytes, true), legacy = signer.sign(bytes, false);
  bytes.clear();
  bytes.shrink_to_fit();

  std::printf("verification of a %zu MiB package (best of 3)\n", large_mib);
  double best_sha = 1e9, best_ed = 1e9, best_legacy = 1e9;
  // The three checks take turns within a round, so a slow spell of the machine does not fall on
  // one of them alone. A signature that fails to verify ends the run, as its time would mean
  // nothing.
  for (int round = 0; round < 3; ++round) {
    best_sha = std::min(best_sha, sha256_file(file));
    auto start = Clock::now();
    if (!update_commands::minisign::verify_file(key, prehashed, file)) return 1;
    best_ed = std::min(best_ed, seconds_since(start));
    start = Clock::now();
    if (!update_commands::minisign::verify_file(key, legacy, file)) return 1;
    best_legacy = std::min(best_legacy, seconds_since(start));
  }
  // MiB per second: 100 MiB in 0.05 s is 2,000. The ratios divide the SHA-256 time by the
  // signature's, so 0.05 s against 0.10 s prints 0.50, half the baseline's speed.
  auto rate = [&](double s) { return static_cast<double>(large_mib) / s; };
  std::printf("  SHA-256 (OpenSSL, baseline): %7.0f MiB/s\n", rate(best_sha));
  std::printf("  minisign \"ED\" (BLAKE2b-512): %7.0f MiB/s  ratio %.2f\n", rate(best_ed), best_sha / best_ed);
  std::printf("  minisign \"Ed\" (Ed25519 over the bytes): %7.0f MiB/s  ratio %.2f\n", rate(best_legacy),
              best_sha / best_legacy);
  fs::remove_all(dir);
  return 0;
}
