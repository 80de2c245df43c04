#pragma once
// One HTTPS request to one URL, redirects not followed: the only network path of
// the page's HTTP service and of the updater. Built step by step, then performed
// once on the calling thread (curl follows the system's proxy settings).
//
// Certificates: a pinned host is judged by its fingerprint alone, through the
// certificate policy, inside the TLS handshake, and a first use is recorded once
// the handshake has completed, before any byte of the request is written; every
// other host against the system's roots (or `ca_file`).
// Addresses: with an address filter, a host that is not pinned is looked up once,
// within the transfer's limits and its cancel, every address is checked, and curl
// connects to exactly those: without a proxy, a connection to any other address is
// refused as it is opened. Behind a proxy of the environment the proxy makes its
// own lookup of the host, and the check rests on it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "net/address_policy.hpp"
#include "trust/certificate_policy.hpp"

namespace zorvane::net {

struct TransferLimits {
  std::chrono::milliseconds total{std::chrono::minutes(15)};
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::optional<std::chrono::milliseconds> stall;  // no byte for this long ends the transfer
};

// What is known of the answer when its body starts.
struct TransferHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

struct TransferAnswer {
  long status = 0;
  std::string status_line;  // "404 Not Found" (after the protocol), empty when there was none
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, in order
  std::string redirect_url;                                  // of a 3xx with a Location
  // "Not Found": the status line without its code.
  std::string reason() const;
};

// What a body sink asks for after a chunk.
enum class BodyNext {
  more,    // the next chunk
  enough,  // nothing more: the transfer ends as complete
};
// Takes each chunk of the body: an error ends the transfer with that text.
using BodySink = std::function<Result<BodyNext>(std::string_view chunk, const TransferHead& head)>;

// Sets curl up once for the process; perform() calls it too. A service calls it
// before its threads start, so that no transfer races the setup.
void prepare_https();

class PinnedConnections;  // net/pinned_connections.hpp

class HttpsTransfer {
 public:
  // An international host name is mapped to its ASCII form here, once: the key,
  // the address check and curl's connection all name that one host.
  explicit HttpsTransfer(std::string url);

  HttpsTransfer& method(std::string method);  // GET by default; HEAD asks for no body
  HttpsTransfer& header(std::string name, std::string value);
  HttpsTransfer& body(const std::string* bytes);  // outlives perform()
  HttpsTransfer& user_agent(std::string agent);
  HttpsTransfer& decompress();  // offer the encodings curl can decode, and decode
  HttpsTransfer& limits(TransferLimits limits);
  // `pinned`: judged by `policy` alone; refused when there is no policy.
  HttpsTransfer& certificates(const trust::CertificatePolicy* policy, bool pinned, std::optional<std::string> ca_file);
  // For hosts that are not pinned: connect only to addresses the filter passes,
  // of the host as `resolve` looks it up (the system's resolver when none).
  HttpsTransfer& addresses(const AddressFilter* allowed, const Resolver* resolve = nullptr);
  // A pinned transfer takes an open connection from `pool` when one fits, and
  // leaves its own there; it must outlive perform().
  HttpsTransfer& reuse(PinnedConnections* pool);
  // Ends the transfer soon after the flag is set, with `text` as its error.
  HttpsTransfer& cancel(const std::atomic<bool>* cancelled, std::string text);
  HttpsTransfer& on_body(BodySink sink);

  Result<TransferAnswer> perform();
  // After a failed perform(): curl's own timer ended it.
  bool timed_out() const { return timed_out_; }
  const std::string& host_key() const { return host_key_; }

 private:
  std::string url_;  // its host in the ASCII form curl connects to
  bool mappable_ = true;
  std::string host_key_;
  std::string method_ = "GET";
  std::vector<std::pair<std::string, std::string>> headers_;
  const std::string* body_ = nullptr;
  std::string user_agent_;
  bool decompress_ = false;
  TransferLimits limits_;
  const trust::CertificatePolicy* policy_ = nullptr;
  bool pinned_ = false;
  std::optional<std::string> ca_file_;
  const AddressFilter* allowed_ = nullptr;
  const Resolver* resolve_ = nullptr;
  PinnedConnections* pool_ = nullptr;
  const std::atomic<bool>* cancelled_ = nullptr;
  std::string cancelled_text_;
  BodySink sink_;
  bool timed_out_ = false;

  class Perform;  // the steps of one perform(), and the state curl's callbacks see
};

}  // namespace zorvane::net
