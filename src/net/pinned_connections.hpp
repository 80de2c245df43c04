#pragma once
// Connections to pinned hosts, kept open from one transfer to the next (the update
// check, the login and the page's other requests to the service host). A reused
// connection skips the handshake, where the pin is judged: so it is taken only by
// a pinned transfer to the same host key, and only while the store's record for
// that host is still the fingerprint the connection's handshake showed. Once the
// record changes (or goes), every connection made before is closed instead.
// Transfers that are not pinned never use it. Safe from any thread.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace zorvane::net {

// Requests to pinned hosts that run at once: the HTTP service's threads for them,
// and so the connections kept open for each host.
inline constexpr std::size_t kPinnedRequestsAtOnce = 6;

class PinnedConnections {
 public:
  PinnedConnections() = default;
  ~PinnedConnections();
  PinnedConnections(const PinnedConnections&) = delete;
  PinnedConnections& operator=(const PinnedConnections&) = delete;

 private:
  // Only a pinned transfer takes and leaves connections.
  friend class HttpsTransfer;

  bool holds(const std::string& host_key);
  // A handle made under `fingerprint`, or none; handles made under another record go.
  CURL* take(const std::string& host_key, const std::string& fingerprint);
  // Kept while the host has room, under `fingerprint`; closed otherwise.
  void give_back(const std::string& host_key, const std::string& fingerprint, CURL* handle);

  // Idle curl handles, each keeping the connection it made: curl_easy_reset leaves a
  // handle's open connections in place, and a handle serves one transfer at a time.
  struct Host {
    std::string fingerprint;  // the record every handle's connection was made under
    std::vector<CURL*> handles;
  };
  std::mutex mutex_;
  std::map<std::string, Host> hosts_;
};

}  // namespace zorvane::net
