#pragma once
// The shell's HTTP service for the page, on libcurl (which follows the system's
// http_proxy, https_proxy and no_proxy settings). HTTPS only.
//
// Wire format (page side: web/src/link/http.ts):
//
//   "plugin:http|fetch" {requestId: number, url: string, method: string,
//                        headers: {name: value}, body: string | null, bodyIsBase64: boolean,
//                        pinned: boolean, maxBodyBytes?: number}
//     → {status, statusText, headers: {lower-case name: value}, url (after redirects),
//        body: Base64 of the whole response body}
//     ✗ "url not allowed on the configured scope: {url}", "only https URLs are permitted: {url}",
//       "certificate mismatch: {the certificate store's mismatch text}",
//       "request cancelled", "error sending request for url ({url}): {detail}", ...
//   "plugin:http|fetch_cancel" {requestId} → null; the pending fetch fails with "request cancelled".
//   "plugin:http|fetch_cancel_body" {...} → null (fetch already answered with the whole body).
//   "plugin:http|fetch_send", "plugin:http|fetch_read_body" → error: fetch answers in one step.
//
// Certificates: a request whose host is the service host, or that the page marks
// `pinned`, accepts the server's certificate only by its SHA-256 fingerprint through
// `pin_check` (recorded on first contact, like the WebSocket relay); the verdict is
// made inside the TLS handshake, before any byte of the request is written. Every
// other host is verified against the system's roots. Each redirect hop is checked
// again (scope, https, pinning) as a request of its own.
//
// Addresses: a request that is not pinned connects only to public addresses. Its
// host is resolved first, every address it resolves to is checked, and the
// connection is made to exactly those ("refused to connect to {host}: its address
// {address} is local, private or reserved"); every redirect hop again.
//
// `maxBodyBytes`: the body is read up to that many bytes and the transfer then
// ends; the answer carries the bytes read so far.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/plugin.hpp"
#include "shell/plugins/address_policy.hpp"

namespace zorvane::shell {

struct PinVerdict {
  bool accepted = false;
  std::string error;  // when refused: "certificate mismatch: ..." or the store's failure text
};

// (host key as the URL writes it, e.g. "host:8443"; presented fingerprint) → verdict.
using PinCheck = std::function<PinVerdict(const std::string& host_key, const std::string& fingerprint)>;

struct HttpPluginOptions {
  std::string service_host;  // host[:port] whose certificate is always pinned
  PinCheck pin_check;        // without one, pinned requests fail
  std::optional<std::string> ca_file;  // roots for the other hosts; default: the system's
  // The addresses that requests which are not pinned may connect to.
  AddressFilter address_allowed = is_public_address;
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

// "https://Host:8443/x?y" → "Host:8443"; the default port ":443" is dropped.
std::string host_key_from_https_url(const std::string& url);

}  // namespace zorvane::shell
