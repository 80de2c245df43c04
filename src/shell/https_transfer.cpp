#include "shell/https_transfer.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "shell/curl_https.hpp"
#include "tls/curl_rule.hpp"

namespace zorvane::shell {

namespace {

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The state of one perform(), as curl's callbacks see it.
struct Run {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  const trust::CertificatePolicy* policy = nullptr;
  std::string host_key;
  tls::FingerprintDecision decide;
  std::string presented;     // the fingerprint the pinned host's handshake showed
  std::string reused_under;  // a kept connection's record; empty for a new one
  std::string pin_error;
  std::string sink_error;
  std::string host;                                             // as the URL names it
  const std::vector<sockaddr_storage>* connect_only = nullptr;  // the checked addresses
  std::string address_error;
  bool body_started = false;
  bool enough = false;
  TransferHead head;
  TransferAnswer answer;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* run = static_cast<Run*>(user);
  std::size_t length = size * count;
  if (!run->body_started) {
    run->body_started = true;
    curl_easy_getinfo(run->curl, CURLINFO_RESPONSE_CODE, &run->head.status);
    curl_off_t declared = -1;
    if (curl_easy_getinfo(run->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared >= 0)
      run->head.content_length = static_cast<std::uint64_t>(declared);
  }
  if (!*run->sink) return length;
  auto more = (*run->sink)(std::string_view(data, length), run->head);
  if (!more) {
    run->sink_error = more.error();
    return CURL_WRITEFUNC_ERROR;
  }
  if (*more == BodyNext::enough) {
    run->enough = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& answer = static_cast<Run*>(user)->answer;
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {  // a new answer (proxy CONNECT, 1xx): start over
    answer.headers.clear();
    auto space = line.find(' ');
    answer.status_line = space == std::string::npos ? "" : line.substr(space + 1);
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    answer.headers.emplace_back(ascii_lower(line.substr(0, colon)), value);
  }
  return size * count;
}

// After the handshake, before any byte of the request: a first use is recorded
// only now that the host has proved it holds the certificate's key.
int on_connected(void* user, char*, char*, int, int) {
  auto* run = static_cast<Run*>(user);
  if (run->presented.empty()) {
    // A kept connection had no handshake here: it carries the request only while the
    // record it was judged under still stands (it may have changed since it was taken).
    if (run->reused_under.empty() || run->policy->recorded(run->host_key) == run->reused_under)
      return CURL_PREREQFUNC_OK;
    run->pin_error = "the certificate record of " + run->host_key + " changed during the request";
    return CURL_PREREQFUNC_ABORT;
  }
  trust::PinVerdict verdict = run->policy->record(run->host_key, run->presented);
  if (verdict.accepted) return CURL_PREREQFUNC_OK;
  run->pin_error = verdict.error.empty() ? "certificate refused" : verdict.error;
  return CURL_PREREQFUNC_ABORT;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* run = static_cast<Run*>(user);
  return run->cancelled && run->cancelled->load() ? 1 : 0;
}

// Whether curl may take a proxy from the environment for https (it then connects
// to the proxy, which makes its own lookup of the host).
bool environment_names_a_proxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

// One lookup on a thread of its own, so that a slow resolver neither outlasts the
// transfer's limit nor holds up its cancel: the transfer stops waiting, and the
// thread ends by itself when the resolver returns.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<std::vector<sockaddr_storage>>> result;
};

enum class LookupEnd { answered, timed_out, cancelled };

Result<std::vector<sockaddr_storage>> look_up_within(const std::string& host, const std::string& port,
                                                     const AddressFilter& allowed, const Resolver& resolve,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     const std::atomic<bool>* cancelled, LookupEnd& end) {
  end = LookupEnd::answered;
  if (address_literal(host)) return resolve_allowed(host, port, allowed, resolve);
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, port, allowed, resolve] {
      auto found = resolve_allowed(host, port, allowed, resolve);
      std::lock_guard lock(lookup->mutex);
      lookup->result.emplace(std::move(found));
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("cannot resolve ") + host + ": " + e.what());
  }
  std::unique_lock lock(lookup->mutex);
  while (!lookup->result) {
    auto now = std::chrono::steady_clock::now();
    if (cancelled && cancelled->load()) end = LookupEnd::cancelled;
    if (now >= deadline) end = LookupEnd::timed_out;
    if (end != LookupEnd::answered) return fail("Resolving timed out");
    lookup->done.wait_for(lock,
                          std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20)));
  }
  return std::move(*lookup->result);
}

// "host:port:address,address" for CURLOPT_RESOLVE, under the name as curl looks
// it up (as the URL writes it); empty for an address literal.
std::string resolve_entry(const std::string& host, const std::string& port,
                          const std::vector<sockaddr_storage>& addresses) {
  if (address_literal(host)) return {};
  std::string entry = host + ":" + port + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i)
    entry += (i ? "," : "") + address_text(reinterpret_cast<const sockaddr&>(addresses[i]));
  return entry;
}

// Every connection curl opens for the request goes to an address that was checked.
curl_socket_t open_checked_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* run = static_cast<Run*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && run->connect_only) {
    const auto& target = address->addr;
    bool checked = std::any_of(run->connect_only->begin(), run->connect_only->end(), [&](const auto& known) {
      return same_address(reinterpret_cast<const sockaddr&>(known), target);
    });
    if (!checked) {
      run->address_error = "refused to connect to " + run->host + ": its address " + address_text(target) +
                           " is not the one that was checked";
      return CURL_SOCKET_BAD;
    }
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

// Idle curl handles, each keeping the connection it made: curl_easy_reset leaves a
// handle's open connections in place, and a handle serves one transfer at a time.
struct PinnedConnections::Idle {
  static constexpr std::size_t kMostPerHost = 6;  // the page's pool of pinned requests
  struct Host {
    std::string fingerprint;  // the record every handle's connection was made under
    std::vector<CURL*> handles;
  };
  std::mutex mutex;
  std::map<std::string, Host> hosts;

  static void close(std::vector<CURL*>& handles) {
    for (CURL* handle : handles) curl_easy_cleanup(handle);
    handles.clear();
  }

  bool holds(const std::string& host_key) {
    std::lock_guard lock(mutex);
    auto it = hosts.find(host_key);
    return it != hosts.end() && !it->second.handles.empty();
  }

  // A handle made under `fingerprint`, or none; handles made under another record go.
  CURL* take(const std::string& host_key, const std::string& fingerprint) {
    std::vector<CURL*> stale;
    CURL* found = nullptr;
    {
      std::lock_guard lock(mutex);
      auto it = hosts.find(host_key);
      if (it == hosts.end()) return nullptr;
      if (it->second.fingerprint != fingerprint) {
        stale.swap(it->second.handles);
        hosts.erase(it);
      } else if (!it->second.handles.empty()) {
        found = it->second.handles.back();
        it->second.handles.pop_back();
      }
    }
    close(stale);  // outside the lock: closing a connection may take a moment
    return found;
  }

  void give_back(const std::string& host_key, const std::string& fingerprint, CURL* handle) {
    std::vector<CURL*> stale;
    {
      std::lock_guard lock(mutex);
      Host& host = hosts[host_key];
      if (host.fingerprint != fingerprint) {
        stale.swap(host.handles);
        host.fingerprint = fingerprint;
      }
      if (host.handles.size() < kMostPerHost) {
        host.handles.push_back(handle);
      } else {
        stale.push_back(handle);
      }
    }
    close(stale);
  }

  ~Idle() {
    for (auto& [key, host] : hosts) close(host.handles);
  }
};

PinnedConnections::PinnedConnections() : idle_(std::make_unique<Idle>()) {}
PinnedConnections::~PinnedConnections() = default;

std::string TransferAnswer::reason() const {
  auto space = status_line.find(' ');
  return space == std::string::npos ? "" : status_line.substr(space + 1);
}

HttpsTransfer::HttpsTransfer(std::string url) {
  auto connectable = connectable_url(url);
  mappable_ = connectable.has_value();
  url_ = mappable_ ? std::move(*connectable) : std::move(url);
  host_key_ = host_key_from_https_url(url_);
}

HttpsTransfer& HttpsTransfer::method(std::string method) {
  method_ = std::move(method);
  return *this;
}
HttpsTransfer& HttpsTransfer::header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}
HttpsTransfer& HttpsTransfer::body(const std::string* bytes) {
  body_ = bytes;
  return *this;
}
HttpsTransfer& HttpsTransfer::user_agent(std::string agent) {
  user_agent_ = std::move(agent);
  return *this;
}
HttpsTransfer& HttpsTransfer::decompress() {
  decompress_ = true;
  return *this;
}
HttpsTransfer& HttpsTransfer::limits(TransferLimits limits) {
  limits_ = limits;
  return *this;
}
HttpsTransfer& HttpsTransfer::certificates(const trust::CertificatePolicy* policy, bool pinned,
                                           std::optional<std::string> ca_file) {
  policy_ = policy;
  pinned_ = pinned;
  ca_file_ = std::move(ca_file);
  return *this;
}
HttpsTransfer& HttpsTransfer::addresses(const AddressFilter* allowed, const Resolver* resolve) {
  allowed_ = allowed;
  resolve_ = resolve;
  return *this;
}
HttpsTransfer& HttpsTransfer::reuse(PinnedConnections* pool) {
  pool_ = pool;
  return *this;
}
HttpsTransfer& HttpsTransfer::cancel(const std::atomic<bool>* cancelled, std::string text) {
  cancelled_ = cancelled;
  cancelled_text_ = std::move(text);
  return *this;
}
HttpsTransfer& HttpsTransfer::on_body(BodySink sink) {
  sink_ = std::move(sink);
  return *this;
}

void prepare_https() {
  static std::once_flag ready;
  std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<TransferAnswer> HttpsTransfer::perform() {
  prepare_https();
  timed_out_ = false;
  if (!mappable_) return fail("invalid URL: " + url_);
  if (pinned_ && !policy_) return fail("certificate store unavailable for " + host_key_);
  Run run;
  run.sink = &sink_;
  run.cancelled = cancelled_;
  run.policy = policy_;
  run.host_key = host_key_;
  run.decide = [&run](const std::string& fingerprint) {
    trust::PinVerdict verdict = run.policy->check(run.host_key, fingerprint);
    if (!verdict.accepted) run.pin_error = verdict.error.empty() ? "certificate refused" : verdict.error;
    if (verdict.accepted) run.presented = fingerprint;
    return verdict.accepted;
  };
  // One lookup, within the connect limit: curl connects to what it answered.
  const auto started = std::chrono::steady_clock::now();
  const auto connect_limit = std::min(limits_.total, limits_.connect);
  std::vector<sockaddr_storage> checked;
  Slist resolve(nullptr, curl_slist_free_all);
  if (allowed_ && !pinned_) {
    auto authority = curl_host_and_port(url_);
    if (!authority) return fail("invalid URL: " + url_);
    LookupEnd end;
    auto found =
        look_up_within(authority->first, authority->second, *allowed_, resolve_ ? *resolve_ : Resolver(system_resolve),
                       started + connect_limit, cancelled_, end);
    if (end == LookupEnd::cancelled) return fail(cancelled_text_);
    if (end == LookupEnd::timed_out) {
      timed_out_ = true;
      std::string text = "Resolving timed out after " + std::to_string(connect_limit.count()) + " milliseconds";
      return fail(request_error(url_, text.c_str(), CURLE_OPERATION_TIMEDOUT));
    }
    if (!found) return fail(found.error());
    checked = std::move(*found);
    run.host = authority->first;
    if (auto entry = resolve_entry(authority->first, authority->second, checked); !entry.empty())
      resolve.reset(curl_slist_append(nullptr, entry.c_str()));
    if (!environment_names_a_proxy()) run.connect_only = &checked;
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  auto left = [spent](std::chrono::milliseconds limit) {
    return std::max(1L, static_cast<long>((limit - spent).count()));
  };

  // A pinned host's open connection is taken only under the record it was made under.
  // The store is not asked before there is one: it is first read by a handshake.
  PinnedConnections::Idle* idle = pinned_ && pool_ ? pool_->idle_.get() : nullptr;
  const bool waiting = idle && idle->holds(host_key_);
  const std::string made_under = waiting ? policy_->recorded(host_key_) : std::string();
  // Without a record (the pin removed) nothing fits, and the waiting ones close.
  CURL* reused = waiting ? idle->take(host_key_, made_under) : nullptr;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(reused ? reused : curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("cannot start an HTTP request");
  CURL* c = easy.get();
  run.curl = c;
  if (reused) run.reused_under = made_under;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : headers_) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  header_list = curl_slist_append(header_list, "Expect:");
  Slist headers_owner(header_list, curl_slist_free_all);

  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list);
  if (!user_agent_.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left(limits_.total));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, left(connect_limit));
  if (limits_.stall) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits_.stall->count() / 1000)));
  }
  if (decompress_) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &run);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &run);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &run);
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  if (pinned_) {
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &run);
  }
  if (run.connect_only) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &run);
  }

  if (method_ == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (body_) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body_->data());
    if (method_ != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_.c_str());
  } else if (method_ != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }

  if (auto refused = tls::set_curl_certificate_rule(c, pinned_ ? &run.decide : nullptr, ca_file_))
    return fail(*refused);

  CURLcode code = curl_easy_perform(c);
  if (!run.pin_error.empty()) return fail(run.pin_error);
  if (code != CURLE_OK && !run.address_error.empty()) return fail(run.address_error);
  if (!run.sink_error.empty()) return fail(run.sink_error);
  if (cancelled_ && cancelled_->load()) return fail(cancelled_text_);
  if (code == CURLE_WRITE_ERROR && run.enough) code = CURLE_OK;
  if (code != CURLE_OK) {
    timed_out_ = code == CURLE_OPERATION_TIMEDOUT;
    return fail(request_error(url_, error_buffer, code));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &run.answer.status);
  char* redirect = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
    run.answer.redirect_url = redirect;
  if (idle && !run.enough) {
    // A new handshake showed `presented`; a reused connection is still the one it was
    // made under. It stays open only while that is the record.
    const std::string& shown = run.presented.empty() ? made_under : run.presented;
    if (!shown.empty() && policy_->recorded(host_key_) == shown) {
      curl_easy_reset(c);  // nothing of this run stays behind in the handle
      idle->give_back(host_key_, shown, easy.release());
    }
  }
  return std::move(run.answer);
}

}  // namespace zorvane::shell
