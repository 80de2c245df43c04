#include "shell/https_transfer.hpp"

#include <memory>
#include <mutex>

#include <arpa/inet.h>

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
  std::string pin_error;
  std::string sink_error;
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
  if (!*more) {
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

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* run = static_cast<Run*>(user);
  return run->cancelled && run->cancelled->load() ? 1 : 0;
}

// "host:port:address,address" for CURLOPT_RESOLVE, empty for an address literal.
Result<std::string> checked_addresses(const std::string& url, const AddressFilter& allowed) {
  auto authority = curl_host_and_port(url);
  if (!authority) return fail("invalid URL: " + url);
  auto addresses = resolve_allowed(authority->first, authority->second, allowed);
  if (!addresses) return fail(addresses.error());
  in_addr v4{};
  if (authority->first.starts_with('[') || inet_pton(AF_INET, authority->first.c_str(), &v4) == 1) return std::string();
  std::string entry = authority->first + ":" + authority->second + ":";
  for (std::size_t i = 0; i < addresses->size(); ++i) entry += (i ? "," : "") + (*addresses)[i];
  return entry;
}

using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

std::string TransferAnswer::reason() const {
  auto space = status_line.find(' ');
  return space == std::string::npos ? "" : status_line.substr(space + 1);
}

HttpsTransfer::HttpsTransfer(std::string url) : url_(std::move(url)), host_key_(host_key_from_https_url(url_)) {}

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
HttpsTransfer& HttpsTransfer::addresses(const AddressFilter* allowed) {
  allowed_ = allowed;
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
  if (pinned_ && !policy_) return fail("certificate store unavailable for " + host_key_);
  Run run;
  run.sink = &sink_;
  run.cancelled = cancelled_;
  run.policy = policy_;
  run.host_key = host_key_;
  run.decide = [&run](const std::string& fingerprint) {
    trust::PinVerdict verdict = run.policy->check(run.host_key, fingerprint);
    if (!verdict.accepted) run.pin_error = verdict.error.empty() ? "certificate refused" : verdict.error;
    return verdict.accepted;
  };
  // No second lookup that could answer otherwise than the one checked here.
  Slist resolve(nullptr, curl_slist_free_all);
  if (allowed_ && !pinned_) {
    auto entry = checked_addresses(url_, *allowed_);
    if (!entry) return fail(entry.error());
    if (!entry->empty()) resolve.reset(curl_slist_append(nullptr, entry->c_str()));
  }

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("cannot start an HTTP request");
  CURL* c = easy.get();
  run.curl = c;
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
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(limits_.total, limits_.connect).count()));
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
  return std::move(run.answer);
}

}  // namespace zorvane::shell
