/*
 * Asks the update endpoint for a release, checks the version its signature names, and streams its
 * package to a file descriptor. UpdaterBuilder validates the settings once, so an Updater that
 * exists has a readable key, a parsed current version and one endpoint. check and download each
 * describe their work as a Request with a body sink and hand it to Transfer, which follows
 * redirects and passes only 2xx bodies to that sink. The sinks enforce the size limits while data
 * arrives; the status is judged after the transfer ends. check, check_signed_version and download
 * do not call one another, so their order is the caller's.
 */
#include "update_commands/updater.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "net/curl_https.hpp"
#include "net/https_transfer.hpp"
#include "shell/json.hpp"

namespace zorvane::update_commands {

namespace {

// Ten redirects are followed, so at most eleven requests go out; a redirect in the eleventh answer
// is the error.
constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxDiscardedBody = 64 * 1024;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one request does with the body of a 2xx answer.
using BodySink = std::function<Result<void>(std::string_view chunk, std::optional<std::uint64_t> total)>;

struct Answer {
  long status = 0;
  std::string status_line;  // "404 Not Found", or the number alone
};

// Passed to run by value, because each hop overwrites the url and the time that is left. The
// accept text is not owned and must outlive the transfer.
struct Request {
  std::string url;
  const char* accept;
  std::chrono::milliseconds total_timeout;
  std::optional<std::chrono::milliseconds> stall;
  BodySink on_body;
};

}  // namespace

// One transfer of the updater, redirects followed (each hop judged anew).
class Transfer {
 public:
  // Keeps references only, so the trust, the limits and the user agent must outlive it; the
  // Updater methods use it as a temporary within one statement.
  Transfer(const CertificateTrust& trust, const UpdaterLimits& limits, const std::string& user_agent)
      : trust_(trust), limits_(limits), user_agent_(user_agent) {}

  // The request's time limit holds for all its hops together.
  Result<Answer> run(Request request, const std::atomic<bool>& cancelled) const {
    // Kept apart because request.total_timeout shrinks with each hop, while the timeout message
    // names the whole limit.
    const auto limit = request.total_timeout;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int hops = 0;; ++hops) {
      // Inside the loop so that a redirect's target is held to the same URL check as the first
      // address.
      if (auto checked = net::check_https_url(request.url); !checked) return fail(checked.error());
      request.total_timeout =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so less than a millisecond left counts as expired. It must not
      // go on as zero, which libcurl takes to mean no time limit.
      if (request.total_timeout.count() <= 0) {
        std::string text = "Operation timed out after " + std::to_string(limit.count()) + " milliseconds";
        return fail(net::request_error(request.url, text.c_str(), CURLE_OPERATION_TIMEDOUT));
      }
      std::string redirect;
      auto answer = once(request, cancelled, redirect);
      if (!answer) return answer;
      // A redirect status without a target is handed back as the final answer, and the callers
      // then refuse it as not 2xx.
      if (!is_redirect(answer->status) || redirect.empty()) return answer;
      if (hops == kMaxRedirects) return fail(net::request_error(request.url, "too many redirects", CURLE_OK));
      request.url = redirect;
    }
  }

 private:
  Result<Answer> once(const Request& request, const std::atomic<bool>& cancelled, std::string& redirect) const {
    // Built anew for each hop, so that pinning is decided by the host of this hop's URL and not by
    // the one that redirected here.
    net::HttpsTransfer transfer(request.url);
    std::size_t discarded = 0;
    transfer.header("Accept", request.accept)
        .user_agent(user_agent_)
        .limits({request.total_timeout, limits_.connect_timeout, request.stall})
        .certificates(trust_.policy.get(), trust_.pins(transfer.host_key()), trust_.ca_file)
        .addresses(&trust_.address_allowed, &trust_.resolve)
        .reuse(trust_.connections.get())
        .cancel(&cancelled, "the request was cancelled")
        .on_body([&](std::string_view chunk, const net::TransferHead& head) -> Result<net::BodyNext> {
          // The status is tested for each chunk, so an error page never lands in the release text
          // or the package file.
          if (head.status >= 200 && head.status < 300) {
            auto written = request.on_body(chunk, head.content_length);
            if (!written) return fail(written.error());
            return net::BodyNext::more;
          }
          // An error page or a redirect's body is not kept; past the cap the status decides.
          discarded += chunk.size();
          return discarded <= kMaxDiscardedBody ? net::BodyNext::more : net::BodyNext::enough;
        });
    auto done = transfer.perform();
    if (!done) return fail(done.error());
    Answer answer{done->status, done->status_line.empty() ? std::to_string(done->status) : done->status_line};
    if (is_redirect(answer.status)) redirect = done->redirect_url;
    return answer;
  }

  const CertificateTrust& trust_;
  const UpdaterLimits& limits_;
  const std::string& user_agent_;
};

// The sink refers to the local body, which holds because run returns only when the transfer is
// over.
Result<std::optional<Release>> Updater::check(const std::atomic<bool>& cancelled) const {
  std::string body;
  Request request{
      endpoint_, "application/json", limits_.check_timeout, std::nullopt,
      [&](std::string_view chunk, std::optional<std::uint64_t>) -> Result<void> {
        // Tested before appending, so the body in memory never grows past the limit.
        if (body.size() + chunk.size() > limits_.max_release_bytes)
          return fail("the release answer is larger than " + std::to_string(limits_.max_release_bytes) + " bytes");
        body.append(chunk);
        return {};
      }};
  auto answer = Transfer(trust_, limits_, user_agent_).run(std::move(request), cancelled);
  if (!answer) return fail(answer.error());
  // Must come before the body is read as JSON: a 204 has no body and would fail as a malformed
  // release.
  if (answer->status == 204) return std::optional<Release>();
  if (answer->status < 200 || answer->status >= 300)
    return fail("the update endpoint answered with status: " + answer->status_line);
  auto release = read_release(body);
  if (!release) return fail(release.error());
  // Dereferenced without a test below, since read_release has already refused a version that does
  // not parse.
  auto offered = parse_version(release->version);
  // An equal or older version counts as nothing offered. Build metadata takes part in the order,
  // so 1.2.0+1 is newer than 1.2.0.
  if (compare(*offered, current_) != std::strong_ordering::greater) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

Result<void> Updater::check_signed_version(const Release& release) const {
  auto comment = minisign::verified_trusted_comment(public_key_, release.signature);
  if (!comment) return fail(comment.error());
  // A view into comment, as is the last word cut from it, so comment must live until the messages
  // below are built.
  std::string_view words = *comment;
  while (!words.empty() && (words.back() == ' ' || words.back() == '\t')) words.remove_suffix(1);
  // For "zorvane 1.2.0" the last blank is at 7 and the word starts at 8. With no blank, npos + 1
  // wraps to 0 and the whole comment is the word.
  std::string_view last = words.substr(words.find_last_of(" \t") + 1);
  auto signed_version = parse_version(last);
  if (!signed_version)
    return fail("the package's signature names no version (the last word of its trusted comment must be the version)");
  // Parsed again because the release comes from the caller and need not have passed through check.
  auto offered = parse_version(release.version);
  if (!offered || compare(*signed_version, *offered) != std::strong_ordering::equal)
    return fail("the package is signed as version " + std::string(last) + " but offered as " + release.version);
  if (compare(*signed_version, current_) != std::strong_ordering::greater)
    return fail("the package is signed as version " + std::string(last) + ", which is not newer than this client's " +
                current_version_);
  return {};
}

// On failure, bytes already written stay in the file; the descriptor is neither truncated nor
// closed here, and on_finish is not called.
Result<std::uint64_t> Updater::download(const Release& release, int fd, const ChunkCallback& on_chunk,
                                        const FinishCallback& on_finish, const std::atomic<bool>& cancelled) const {
  std::uint64_t received = 0;
  const std::uint64_t cap = limits_.max_package_bytes;
  auto too_large = [cap](std::uint64_t size) {
    return fail("the package is larger than the limit of " + std::to_string(cap) + " bytes (" + std::to_string(size) +
                ")");
  };
  Request request{release.url, "application/octet-stream", limits_.download_timeout, limits_.download_stall,
                  [&](std::string_view chunk, std::optional<std::uint64_t> total) -> Result<void> {
                    // An announced length over the cap fails on the first chunk, before anything
                    // is written.
                    if (total && *total > cap) return too_large(*total);
                    // The bytes are counted as well, since the answer may announce no length.
                    if (received + chunk.size() > cap) return too_large(received + chunk.size());
                    // write may take only part of the chunk, so the loop goes on from where it
                    // stopped; a call interrupted by a signal is repeated.
                    for (std::size_t done = 0; done < chunk.size();) {
                      ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
                      if (n < 0 && errno == EINTR) continue;
                      if (n < 0) return fail(std::string("cannot write the package: ") + std::strerror(errno));
                      done += static_cast<std::size_t>(n);
                    }
                    received += chunk.size();
                    // Reported only once the whole chunk is written, so progress never runs ahead
                    // of the file.
                    on_chunk(chunk.size(), total);
                    return {};
                  }};
  auto answer = Transfer(trust_, limits_, user_agent_).run(std::move(request), cancelled);
  if (!answer) return fail(answer.error());
  if (answer->status < 200 || answer->status >= 300)
    return fail("Download request failed with status: " + answer->status_line);
  on_finish();
  return received;
}

UpdaterBuilder::UpdaterBuilder(const shell::UpdaterConfig& config, std::string current_version)
    : config_(config), current_version_(std::move(current_version)) {}

// All URLs are checked before the list is replaced, so one bad URL leaves the earlier list in
// place. The count is not judged until build.
Result<void> UpdaterBuilder::endpoints(std::vector<std::string> urls) {
  for (const auto& url : urls)
    if (auto checked = net::check_https_url(url); !checked) return checked;
  config_.endpoints = std::move(urls);
  return {};
}

UpdaterBuilder& UpdaterBuilder::certificate_trust(CertificateTrust trust) {
  trust_ = std::move(trust);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::limits(UpdaterLimits limits) {
  limits_ = limits;
  return *this;
}

UpdaterBuilder& UpdaterBuilder::user_agent(std::string agent) {
  user_agent_ = std::move(agent);
  return *this;
}

// Copies the settings and leaves the builder unchanged, so it can build again; the policy and the
// connections are shared between the results through their pointers.
Result<Updater> UpdaterBuilder::build() const {
  if (config_.endpoints.size() != 1) return fail("exactly one endpoint is needed");
  Updater updater;
  // The reader answers nullptr on success, so a non-null pointer is the reason for the failure.
  if (const char* error = minisign::read_public_key_base64(config_.public_key, updater.public_key_))
    return fail(std::string("the update public key is unusable: ") + error);
  // Parsed here once, so that check and check_signed_version can compare against current_ without
  // a failure case.
  auto current = parse_version(current_version_);
  if (!current) return fail("the client's version " + current_version_ + " is not a semantic version");
  updater.endpoint_ = config_.endpoints.front();
  updater.current_version_ = current_version_;
  updater.current_ = std::move(*current);
  updater.trust_ = trust_;
  updater.limits_ = limits_;
  updater.user_agent_ = user_agent_.empty() ? "zorvane-updater" : user_agent_;
  return updater;
}

}  // namespace zorvane::update_commands
