/*
 * Keeps idle curl handles by host key, with one fingerprint per host that all its kept handles
 * were given back under. A transfer takes a handle out, owns it while it runs and may give it
 * back; a mutex guards the map.
 */
#include "net/pinned_connections.hpp"

namespace zorvane::net {

namespace {

void close(std::vector<CURL*>& handles) {
  for (CURL* handle : handles) curl_easy_cleanup(handle);
  handles.clear();
}

}  // namespace

PinnedConnections::~PinnedConnections() {
  for (auto& [key, host] : hosts_) close(host.handles);
}

bool PinnedConnections::holds(const std::string& host_key) {
  // The answer may be outdated once the lock is released; a later take() can still return null.
  std::lock_guard lock(mutex_);
  auto it = hosts_.find(host_key);
  return it != hosts_.end() && !it->second.handles.empty();
}

CURL* PinnedConnections::take(const std::string& host_key, const std::string& fingerprint) {
  std::vector<CURL*> stale;
  CURL* found = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = hosts_.find(host_key);
    if (it == hosts_.end()) return nullptr;
    if (it->second.fingerprint != fingerprint) {
      stale.swap(it->second.handles);
      hosts_.erase(it);
    } else if (!it->second.handles.empty()) {
      found = it->second.handles.back();
      it->second.handles.pop_back();
    }
  }
  close(stale);  // outside the lock: closing a connection may take a moment
  return found;
}

void PinnedConnections::give_back(const std::string& host_key, const std::string& fingerprint, CURL* handle) {
  std::vector<CURL*> stale;
  {
    std::lock_guard lock(mutex_);
    Host& host = hosts_[host_key];
    if (host.fingerprint != fingerprint) {
      stale.swap(host.handles);
      host.fingerprint = fingerprint;
    }
    // The pool owns the handle from here on: past the limit it is closed instead of kept.
    if (host.handles.size() < kPinnedRequestsAtOnce) {
      host.handles.push_back(handle);
    } else {
      stale.push_back(handle);
    }
  }
  close(stale);
}

}  // namespace zorvane::net
