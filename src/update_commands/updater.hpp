#pragma once
// The updater service on libcurl: built from the compiled updater settings with one
// endpoint, it asks the endpoint for a release and downloads a release's package.
// Each request is a net::HttpsTransfer (the system's proxy settings apply); each
// host's certificate is judged by the trust the builder was given.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "net/address_policy.hpp"
#include "shell/app_config.hpp"
#include "trust/certificate_policy.hpp"
#include "update_commands/minisign.hpp"
#include "update_commands/release.hpp"
#include "update_commands/semver.hpp"

namespace zorvane::net {
class PinnedConnections;
}

namespace zorvane::update_commands {

struct UpdaterLimits {
  std::chrono::milliseconds connect_timeout{15'000};  // TCP and TLS handshake
  std::chrono::milliseconds check_timeout{30'000};    // the whole check
  std::chrono::milliseconds download_timeout{std::chrono::hours(1)};
  std::chrono::milliseconds download_stall{60'000};  // no byte for this long ends the download
  std::uint64_t max_package_bytes = 512ull << 20;
  std::size_t max_release_bytes = 1 << 20;
};

// How each request's host is trusted: a host the policy pins (the service host)
// by its fingerprint through the policy; any other host against the system's
// roots, and reached only at addresses the filter passes (public ones), wherever
// the check's server URL or a release's package URL points.
struct CertificateTrust {
  std::shared_ptr<const trust::CertificatePolicy> policy;
  std::optional<std::string> ca_file;  // other roots than the system's (tests)
  // Open connections to the pinned hosts, shared with the page's HTTP service.
  std::shared_ptr<net::PinnedConnections> connections;
  net::AddressFilter address_allowed = net::is_public_address;
  net::Resolver resolve = net::system_resolve;

  bool pins(const std::string& host_key) const { return policy && policy->pins(host_key); }
};

// (chunk length, total from Content-Length or none).
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

class Updater {
 public:
  // One GET to the endpoint. None: nothing offered (204, or not newer than the
  // running version).
  Result<std::optional<Release>> check(const std::atomic<bool>& cancelled) const;

  // One GET to the release's url; the body is written to `fd` as it arrives, one
  // `on_chunk` per received chunk and `on_finish` after the last. Answers the size.
  Result<std::uint64_t> download(const Release& release, int fd, const ChunkCallback& on_chunk,
                                 const FinishCallback& on_finish, const std::atomic<bool>& cancelled) const;

  // The version the release's signature names as the last word of its trusted
  // comment ("zorvane 1.2.0"), which must be the offered version and newer than the
  // running one: so a package signed for an old version cannot be offered as new.
  Result<void> check_signed_version(const Release& release) const;

  const minisign::PublicKey& public_key() const { return public_key_; }
  const std::string& current_version() const { return current_version_; }

 private:
  friend class UpdaterBuilder;
  Updater() = default;

  std::string endpoint_;
  std::string current_version_;
  Version current_;
  minisign::PublicKey public_key_;
  CertificateTrust trust_;
  UpdaterLimits limits_;
  std::string user_agent_;
};

class UpdaterBuilder {
 public:
  UpdaterBuilder(const shell::UpdaterConfig& config, std::string current_version);

  // Replaces the endpoint list; only https URLs are taken.
  Result<void> endpoints(std::vector<std::string> urls);
  UpdaterBuilder& certificate_trust(CertificateTrust trust);
  UpdaterBuilder& limits(UpdaterLimits limits);
  UpdaterBuilder& user_agent(std::string agent);

  Result<Updater> build() const;

 private:
  shell::UpdaterConfig config_;
  std::string current_version_;
  CertificateTrust trust_;
  UpdaterLimits limits_;
  std::string user_agent_;
};

}  // namespace zorvane::update_commands
