#include "net/https_transfer.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "net/curl_https.hpp"
#include "net/pinned_connections.hpp"
#include "tls/curl_rule.hpp"

namespace zorvane::net {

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

// One perform(), step by step: the address check, the pinned connection, curl's
// options, the transfer, the answer.
class HttpsTransfer::Perform {
 public:
  explicit Perform(HttpsTransfer& transfer);
  Result<TransferAnswer> run();

 private:
  using Clock = std::chrono::steady_clock;

  Result<void> check_addresses();
  Result<void> take_connection();
  void set_options();
  void set_method();
  Result<void> transfer();
  TransferAnswer answer();
  // What is left of `limit` after the lookup, at least a millisecond (0 is no limit to curl).
  long left(std::chrono::milliseconds limit) const { return std::max(1L, static_cast<long>((limit - spent_).count())); }

  HttpsTransfer& t_;
  Run run_;
  const Clock::time_point started_ = Clock::now();
  const std::chrono::milliseconds connect_limit_;
  std::chrono::milliseconds spent_{0};  // by the lookup
  std::vector<sockaddr_storage> checked_;
  Slist resolve_{nullptr, curl_slist_free_all};
  Slist header_list_{nullptr, curl_slist_free_all};
  PinnedConnections* pool_ = nullptr;  // a pinned transfer's, when it was given one
  std::string made_under_;             // the record a waiting connection was made under
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{nullptr, curl_easy_cleanup};  // closed first
};

HttpsTransfer::Perform::Perform(HttpsTransfer& transfer)
    : t_(transfer), connect_limit_(std::min(transfer.limits_.total, transfer.limits_.connect)) {
  run_.sink = &t_.sink_;
  run_.cancelled = t_.cancelled_;
  run_.policy = t_.policy_;
  run_.host_key = t_.host_key_;
  run_.decide = [this](const std::string& fingerprint) {
    trust::PinVerdict verdict = run_.policy->check(run_.host_key, fingerprint);
    if (!verdict.accepted) run_.pin_error = verdict.error.empty() ? "certificate refused" : verdict.error;
    if (verdict.accepted) run_.presented = fingerprint;
    return verdict.accepted;
  };
}

Result<TransferAnswer> HttpsTransfer::Perform::run() {
  if (auto checked = check_addresses(); !checked) return fail(checked.error());
  spent_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
  if (auto taken = take_connection(); !taken) return fail(taken.error());
  set_options();
  if (auto refused = tls::set_curl_certificate_rule(easy_.get(), t_.pinned_ ? &run_.decide : nullptr, t_.ca_file_))
    return fail(*refused);
  if (auto done = transfer(); !done) return fail(done.error());
  return answer();
}

// One lookup, within the connect limit: curl connects to what it answered.
Result<void> HttpsTransfer::Perform::check_addresses() {
  if (!t_.allowed_ || t_.pinned_) return {};
  auto authority = curl_host_and_port(t_.url_);
  if (!authority) return fail("invalid URL: " + t_.url_);
  const auto& [host, port] = *authority;
  LookupEnd end;
  auto found = look_up_within(host, port, *t_.allowed_, t_.resolve_ ? *t_.resolve_ : Resolver(system_resolve),
                              started_ + connect_limit_, t_.cancelled_, end);
  if (end == LookupEnd::cancelled) return fail(t_.cancelled_text_);
  if (end == LookupEnd::timed_out) {
    t_.timed_out_ = true;
    std::string text = "Resolving timed out after " + std::to_string(connect_limit_.count()) + " milliseconds";
    return fail(request_error(t_.url_, text.c_str(), CURLE_OPERATION_TIMEDOUT));
  }
  if (!found) return fail(found.error());
  checked_ = std::move(*found);
  run_.host = host;
  if (auto entry = resolve_entry(host, port, checked_); !entry.empty())
    resolve_.reset(curl_slist_append(nullptr, entry.c_str()));
  if (!environment_names_a_proxy()) run_.connect_only = &checked_;
  return {};
}

// A pinned host's open connection is taken only under the record it was made under.
// The store is not asked before there is one: it is first read by a handshake.
Result<void> HttpsTransfer::Perform::take_connection() {
  pool_ = t_.pinned_ ? t_.pool_ : nullptr;
  const bool waiting = pool_ && pool_->holds(t_.host_key_);
  if (waiting) made_under_ = t_.policy_->recorded(t_.host_key_);
  // Without a record (the pin removed) nothing fits, and the waiting ones close.
  CURL* reused = waiting ? pool_->take(t_.host_key_, made_under_) : nullptr;
  easy_.reset(reused ? reused : curl_easy_init());
  if (!easy_) return fail("cannot start an HTTP request");
  run_.curl = easy_.get();
  if (reused) run_.reused_under = made_under_;
  return {};
}

void HttpsTransfer::Perform::set_options() {
  CURL* c = easy_.get();
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : t_.headers_) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  header_list = curl_slist_append(header_list, "Expect:");
  header_list_.reset(header_list);

  curl_easy_setopt(c, CURLOPT_URL, t_.url_.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list);
  if (!t_.user_agent_.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, t_.user_agent_.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left(t_.limits_.total));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, left(connect_limit_));
  if (t_.limits_.stall) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(t_.limits_.stall->count() / 1000)));
  }
  if (t_.decompress_) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &run_);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &run_);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &run_);
  if (resolve_) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve_.get());
  if (t_.pinned_) {
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &run_);
  }
  if (run_.connect_only) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &run_);
  }
  set_method();
}

void HttpsTransfer::Perform::set_method() {
  CURL* c = easy_.get();
  if (t_.method_ == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (t_.body_) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t_.body_->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, t_.body_->data());
    if (t_.method_ != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, t_.method_.c_str());
  } else if (t_.method_ != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, t_.method_.c_str());
  }
}

// The transfer, and its failure told by what ended it: the pin, the address check,
// the body's sink, the cancel, then curl's own error.
Result<void> HttpsTransfer::Perform::transfer() {
  CURLcode code = curl_easy_perform(easy_.get());
  if (!run_.pin_error.empty()) return fail(run_.pin_error);
  if (code != CURLE_OK && !run_.address_error.empty()) return fail(run_.address_error);
  if (!run_.sink_error.empty()) return fail(run_.sink_error);
  if (t_.cancelled_ && t_.cancelled_->load()) return fail(t_.cancelled_text_);
  if (code == CURLE_WRITE_ERROR && run_.enough) code = CURLE_OK;
  if (code != CURLE_OK) {
    t_.timed_out_ = code == CURLE_OPERATION_TIMEDOUT;
    return fail(request_error(t_.url_, error_buffer_, code));
  }
  return {};
}

// The status and the redirect's target; the connection goes back to the pool.
TransferAnswer HttpsTransfer::Perform::answer() {
  CURL* c = easy_.get();
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &run_.answer.status);
  char* redirect = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
    run_.answer.redirect_url = redirect;
  if (pool_ && !run_.enough) {
    // A new handshake showed `presented`; a reused connection is still the one it was
    // made under. It stays open only while that is the record.
    const std::string& shown = run_.presented.empty() ? made_under_ : run_.presented;
    if (!shown.empty() && t_.policy_->recorded(t_.host_key_) == shown) {
      curl_easy_reset(c);  // nothing of this run stays behind in the handle
      pool_->give_back(t_.host_key_, shown, easy_.release());
    }
  }
  return std::move(run_.answer);
}

Result<TransferAnswer> HttpsTransfer::perform() {
  prepare_https();
  timed_out_ = false;
  if (!mappable_) return fail("invalid URL: " + url_);
  if (pinned_ && !policy_) return fail("certificate store unavailable for " + host_key_);
  return Perform(*this).run();
}

}  // namespace zorvane::net
