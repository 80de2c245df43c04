#pragma once
// The shell's HTTP service for the page, on libcurl (which follows the system's
// http_proxy, https_proxy and no_proxy settings). HTTPS only.
//
// Wire format (page side: web/src/link/http.ts):
//
//   "plugin:http|fetch" {requestId: number, url: string, method: string,
//                        headers: {name: value}, body: string | null, bodyIsBase64: boolean,
//                        maxBodyBytes?: number, timeoutMs?: number}
//     → {status, statusText, headers: {lower-case name: value}, url (after redirects),
//        body: Base64 of the whole response body}
//     ✗ "url not allowed on the configured scope: {url}", "only https URLs are permitted: {url}",
//       "certificate mismatch: {the certificate store's mismatch text}",
//       "request cancelled", "request timed out after {n}s: {url}",
//       "response too large: {url} sent more than {limit}",
//       "error sending request for url ({url}): {detail}", ...
//   "plugin:http|download" {as fetch, and path: string, a path the save dialog returned}
//     → {status, statusText, headers, url, size: the bytes written}. The body goes to
//       the file as it arrives, never through the page; the file is replaced only
//       when the answer is 2xx and whole, and is left as it was otherwise.
//     ✗ as fetch, and "forbidden path: {path}", "cannot write {path}...".
//   "plugin:http|fetch_cancel" {requestId} → null; the pending fetch fails with "request cancelled".
//   "plugin:http|fetch_cancel_body" {...} → null (fetch already answered with the whole body).
//   "plugin:http|fetch_send", "plugin:http|fetch_read_body" → error: fetch answers in one step.
//
// Limits: the whole request (waiting for a thread, every redirect hop) has a time
// limit, which `timeoutMs` may lower but not raise; a response body larger than the
// cap fails the request; requests run on bounded pools of threads and wait their
// turn when every thread of theirs is busy. Requests to pinned hosts (the service
// host) have a pool of their own, so that links to slow hosts never hold up the
// client's own requests.
//
// `maxBodyBytes`: the body is read up to that many bytes and the transfer then
// ends; the answer carries the bytes read so far.
//
// Each hop is one HttpsTransfer (net/https_transfer.hpp).
//
// Certificates: the client's CertificatePolicy alone says which hosts are pinned
// (the service host, however a URL spells it); nothing the page sends makes a host
// pinned. A pinned host's certificate is judged by its SHA-256 fingerprint alone,
// inside the TLS handshake, before any byte of the request is written. Every other host is verified against the
// system's roots. Each redirect hop is checked again (scope, https, pinning) as a request of its own.
//
// Addresses: a request that is not pinned connects only to public addresses. Its
// host is looked up once, within the request's time limit and its cancel, every
// address it resolves to is checked, and the connection is made to exactly those
// ("refused to connect to {host}: its address {address} is local, private or
// reserved"); every redirect hop again. Behind a proxy, the proxy's own lookup decides.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "net/address_policy.hpp"
#include "net/pinned_connections.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins/path_scope.hpp"
#include "trust/certificate_policy.hpp"

namespace zorvane::shell {

struct HttpLimits {
  std::chrono::milliseconds total{std::chrono::minutes(15)};  // per request; `timeoutMs` may lower it
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::size_t max_response_bytes = std::size_t{128} << 20;  // above the service's 100 MB uploads
  // Per pool, pinned hosts and every other host; the pinned pool's keeps as many connections.
  unsigned threads = net::kPinnedRequestsAtOnce;
};

struct HttpPluginOptions {
  // Without one, no host is pinned.
  std::shared_ptr<const trust::CertificatePolicy> certificates;
  std::optional<std::string> ca_file;  // roots for the hosts not pinned; default: the system's
  // The addresses that requests which are not pinned may connect to.
  net::AddressFilter address_allowed = net::is_public_address;
  net::Resolver resolve = net::system_resolve;  // how their hosts are looked up
  // Open connections to pinned hosts, shared with the updater; none: a new one each time.
  std::shared_ptr<net::PinnedConnections> connections;
  // The paths "download" may write: those the save dialog returned. None: no download.
  std::shared_ptr<const ChosenPaths> chosen;
  HttpLimits limits;
};

class HttpPlugin : public Plugin {
 public:
  explicit HttpPlugin(HttpPluginOptions options);
  ~HttpPlugin() override;
  std::string name() const override { return "http"; }
  void handle(PluginCall call) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zorvane::shell
