#include "shell/plugins/http_plugin.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "shell/curl_https.hpp"
#include "shell/grants.hpp"
#include "tls/curl_rule.hpp"
#include "tls/verifier.hpp"

namespace zorvane::shell {

namespace {

constexpr int kMaxRedirects = 10;

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string to_base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> from_base64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

bool in_scope(const Scope& scope, const std::string& url) {
  for (const auto& pattern : scope.deny)
    if (glob_match(pattern, url)) return false;
  for (const auto& pattern : scope.allow)
    if (glob_match(pattern, url)) return true;
  return false;
}

using Clock = std::chrono::steady_clock;

struct Request {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  bool pinned = false;
  std::optional<std::size_t> max_body;
  std::optional<std::chrono::milliseconds> timeout;  // the page's own limit
};

struct Response {
  long status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string redirect_url;
};

Result<Json> read_request(const Json& args, Request& out) {
  if (!args.is_object()) return fail("fetch expects an object of arguments");
  auto url = args.find("url");
  if (url == args.end() || !url->is_string()) return fail("fetch needs a url text");
  out.url = url->get<std::string>();
  auto method = args.find("method");
  out.method = method != args.end() && method->is_string() ? method->get<std::string>() : "GET";
  for (auto& c : out.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (out.method.empty() || out.method.find_first_of(" \r\n") != std::string::npos)
    return fail("invalid method: " + out.method);
  if (auto headers = args.find("headers"); headers != args.end() && headers->is_object()) {
    for (auto it = headers->begin(); it != headers->end(); ++it) {
      if (!it.value().is_string()) return fail("header " + it.key() + " must be a text");
      auto value = it.value().get<std::string>();
      if (it.key().find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        return fail("invalid header " + it.key());
      out.headers.emplace_back(it.key(), value);
    }
  }
  if (auto body = args.find("body"); body != args.end() && body->is_string()) {
    bool base64 = args.value("bodyIsBase64", false);
    if (base64) {
      auto bytes = from_base64(body->get<std::string>());
      if (!bytes) return fail("body is not valid Base64");
      out.body = std::move(*bytes);
    } else {
      out.body = body->get<std::string>();
    }
  }
  out.pinned = args.value("pinned", false);
  if (auto cap = args.find("maxBodyBytes"); cap != args.end() && !cap->is_null()) {
    if (!cap->is_number_integer() || cap->get<std::int64_t>() <= 0)
      return fail("maxBodyBytes must be a positive integer");
    out.max_body = static_cast<std::size_t>(cap->get<std::int64_t>());
  }
  if (auto timeout = args.find("timeoutMs"); timeout != args.end() && !timeout->is_null()) {
    if (!timeout->is_number() || !(timeout->get<double>() >= 1))
      return fail("timeoutMs must be a positive number of milliseconds");
    double ms = std::min(timeout->get<double>(), 1e12);
    out.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  }
  return Json(nullptr);
}

std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  std::string text = std::to_string(static_cast<double>(limit.count()) / 1000.0);
  text.erase(text.find_last_not_of('0') + 1);
  return text + "s";
}

std::string size_text(std::size_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

namespace {

// One fetch from its arrival to its answer.
struct Job {
  Scope scope;
  Responder responder{[](bool, Json) {}};
  Request request;
  std::optional<std::int64_t> id;
  std::chrono::milliseconds limit;  // the request's whole time limit
  Clock::time_point deadline;
  std::atomic<bool> cancelled{false};
  bool started = false;  // a thread took it (under the plugin's mutex)
};

}  // namespace

struct HttpPlugin::Shared {
  HttpPluginOptions options;
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::shared_ptr<Job>> queue;
  std::map<std::int64_t, std::shared_ptr<Job>> by_id;  // queued or running, for fetch_cancel
  std::set<std::shared_ptr<Job>> running;
  std::vector<std::thread> threads;
  unsigned idle = 0;
  bool closing = false;

  // One request to one URL, no redirects followed.
  struct Hop {
    Shared* shared;
    std::string host_key;
    tls::FingerprintDecision decide;
    std::string pin_error;
    Job* job;
    bool too_large = false;
    Response response;
    std::optional<std::size_t> max_body;
    bool body_cut = false;
  };

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::size_t n = size * count;
    if (hop->max_body && *hop->max_body <= hop->shared->options.limits.max_response_bytes) {
      std::size_t room = *hop->max_body - std::min(*hop->max_body, hop->response.body.size());
      if (n >= room) {
        hop->response.body.append(data, room);
        hop->body_cut = true;
        return n == room ? n : 0;  // 0 ends the transfer
      }
    }
    if (hop->response.body.size() + n > hop->shared->options.limits.max_response_bytes) {
      hop->too_large = true;
      return 0;  // curl stops the transfer
    }
    hop->response.body.append(data, n);
    return n;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& response = static_cast<Hop*>(user)->response;
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.starts_with("HTTP/")) {  // a new response (proxy CONNECT, 1xx): start over
      response.headers.clear();
      auto first = line.find(' ');
      auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
      response.status_text = second == std::string::npos ? "" : line.substr(second + 1);
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      response.headers.emplace_back(ascii_lower(line.substr(0, colon)), value);
    }
    return size * count;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Hop*>(user)->job->cancelled.load() ? 1 : 0;
  }

  Error timed_out(const Job& job, const std::string& url) const {
    return fail("request timed out after " + seconds_text(job.limit) + ": " + url);
  }

  Result<Response> perform(Job& job, const Request& request) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(job.deadline - Clock::now());
    if (remaining.count() <= 0) return timed_out(job, request.url);
    Hop hop{this, host_key_from_https_url(request.url), {}, {}, &job, false, {}, request.max_body};
    const CertificatePolicy* policy = options.certificates.get();
    bool pinned = policy ? policy->pins(hop.host_key, request.pinned) : request.pinned;
    if (pinned && !policy) return fail("certificate store unavailable for " + hop.host_key);
    // Hosts that are not pinned: public addresses only, and curl connects to exactly
    // the addresses checked here (no second lookup that could answer otherwise).
    std::string resolve_entry;
    if (!pinned) {
      auto authority = curl_host_and_port(request.url);
      if (!authority) return fail("invalid URL: " + request.url);
      auto addresses = resolve_allowed(authority->first, authority->second, options.address_allowed);
      if (!addresses) return fail(addresses.error());
      in_addr v4{};
      bool literal = authority->first.starts_with('[') || inet_pton(AF_INET, authority->first.c_str(), &v4) == 1;
      if (!literal) {
        resolve_entry = authority->first + ":" + authority->second + ":";
        for (std::size_t i = 0; i < addresses->size(); ++i) resolve_entry += (i ? "," : "") + (*addresses)[i];
      }
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve_owner(
        resolve_entry.empty() ? nullptr : curl_slist_append(nullptr, resolve_entry.c_str()), curl_slist_free_all);
    hop.decide = [&hop, policy](const std::string& fingerprint) {
      PinVerdict verdict = policy->check(hop.host_key, fingerprint);
      if (!verdict.accepted) hop.pin_error = verdict.error.empty() ? "certificate refused" : verdict.error;
      return verdict.accepted;
    };

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return fail("cannot start an HTTP request");
    CURL* c = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_slist* header_list = nullptr;
    for (const auto& [name, value] : request.headers) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      header_list = curl_slist_append(header_list, line.c_str());
    }
    header_list = curl_slist_append(header_list, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_owner(header_list, curl_slist_free_all);

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(remaining, options.limits.connect).count()));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
    if (resolve_owner) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve_owner.get());

    if (request.method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
      if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    if (auto refused = tls::set_curl_certificate_rule(c, pinned ? &hop.decide : nullptr, options.ca_file))
      return fail(*refused);

    CURLcode code = curl_easy_perform(c);
    if (!hop.pin_error.empty()) return fail(hop.pin_error);
    if (job.cancelled.load()) return fail("request cancelled");
    if (hop.too_large) {
      return fail("response too large: " + request.url + " sent more than " +
                  size_text(options.limits.max_response_bytes));
    }
    if (code == CURLE_WRITE_ERROR && hop.body_cut) code = CURLE_OK;
    // Curl's own timer ends the transfer at the deadline (a connect limit ends it earlier).
    if (code == CURLE_OPERATION_TIMEDOUT && Clock::now() + std::chrono::milliseconds(50) >= job.deadline)
      return timed_out(job, request.url);
    if (code != CURLE_OK) return fail(request_error(request.url, error_buffer, code));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &hop.response.status);
    char* redirect = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
      hop.response.redirect_url = redirect;
    return std::move(hop.response);
  }

  Result<void> admit(const Scope& scope, const std::string& url) const {
    if (!in_scope(scope, url)) return fail("url not allowed on the configured scope: " + url);
    return check_https_url(url);
  }

  Result<Json> fetch(Job& job) {
    Request request = std::move(job.request);
    for (int hop = 0;; ++hop) {
      auto admitted = admit(job.scope, request.url);
      if (!admitted) return fail(admitted.error());
      auto response = perform(job, request);
      if (!response) return fail(response.error());
      long s = response->status;
      bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !response->redirect_url.empty();
      if (!redirect) {
        Json headers = Json::object();
        for (const auto& [name, value] : response->headers) {
          if (headers.contains(name)) {
            headers[name] = headers[name].get<std::string>() + ", " + value;
          } else {
            headers[name] = value;
          }
        }
        Json out = Json::object();
        out["status"] = s;
        out["statusText"] = response->status_text;
        out["headers"] = std::move(headers);
        out["url"] = request.url;
        out["body"] = to_base64(response->body);
        return out;
      }
      if (hop == kMaxRedirects) return fail("error sending request for url (" + request.url + "): too many redirects");
      // As browsers do: 303, and 301/302 after a POST, continue as a GET without a body.
      if (s == 303 || ((s == 301 || s == 302) && request.method == "POST")) {
        if (request.method != "HEAD") request.method = "GET";
        request.body.reset();
      }
      // Credentials never travel to another host.
      if (!same_host(host_key_from_https_url(response->redirect_url), host_key_from_https_url(request.url))) {
        std::erase_if(request.headers, [](const auto& h) {
          auto name = ascii_lower(h.first);
          return name == "authorization" || name == "cookie";
        });
        request.pinned = false;
      }
      request.url = response->redirect_url;
    }
  }

  void answer(Job& job, Result<Json> result) {
    if (result) {
      job.responder.resolve(std::move(result.value()));
    } else {
      job.responder.reject(result.error());
    }
  }

  void forget(const std::shared_ptr<Job>& job) {
    if (job->id) {
      auto it = by_id.find(*job->id);
      if (it != by_id.end() && it->second == job) by_id.erase(it);
    }
  }

  // A request thread: takes the oldest waiting request until the plugin closes.
  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      work.wait(lock, [&] { return closing || !queue.empty(); });
      --idle;
      if (closing) return;
      auto job = std::move(queue.front());
      queue.pop_front();
      job->started = true;
      running.insert(job);
      lock.unlock();
      Result<Json> result = fail("request failed");
      try {
        result = fetch(*job);
      } catch (const std::exception& e) {
        result = fail(e.what());
      }
      answer(*job, std::move(result));
      lock.lock();
      running.erase(job);
      forget(job);
    }
  }

  // A request joins the queue; a thread is added while the waiting requests outnumber
  // the idle threads and the pool has room.
  Result<void> enqueue(const std::shared_ptr<Job>& job) {
    std::lock_guard lock(mutex);
    if (closing) return fail("request cancelled");
    queue.push_back(job);
    if (queue.size() > idle && threads.size() < std::max(1u, options.limits.threads)) {
      try {
        threads.emplace_back([this] { serve(); });
      } catch (const std::system_error& e) {
        if (threads.empty()) {
          queue.pop_back();
          return fail(std::string("cannot start an HTTP request: ") + e.what());
        }
      }
    }
    if (job->id) by_id[*job->id] = job;
    work.notify_one();
    return {};
  }

  // fetch_cancel: a waiting request is answered at once, a running one as soon as curl stops.
  void cancel(std::int64_t id) {
    std::shared_ptr<Job> waiting;
    {
      std::lock_guard lock(mutex);
      auto it = by_id.find(id);
      if (it == by_id.end()) return;
      auto job = it->second;
      job->cancelled = true;
      if (!job->started) {
        std::erase(queue, job);
        by_id.erase(it);
        waiting = std::move(job);
      }
    }
    if (waiting) waiting->responder.reject("request cancelled");
  }
};

HttpPlugin::HttpPlugin(HttpPluginOptions options) : shared_(std::make_shared<Shared>()) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  shared_->options = std::move(options);
}

// Request threads use the app handle (through the certificate policy, and for the
// answers), which goes right after the plugins: cancel everything and wait, curl
// stops within about a second.
HttpPlugin::~HttpPlugin() {
  std::deque<std::shared_ptr<Job>> waiting;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closing = true;
    waiting.swap(shared_->queue);
    for (const auto& job : shared_->running) job->cancelled = true;
    threads.swap(shared_->threads);
    shared_->work.notify_all();
  }
  for (const auto& job : waiting) job->responder.reject("request cancelled");
  for (auto& thread : threads) thread.join();
}

void HttpPlugin::handle(PluginCall call) {
  const std::string& op = call.operation;
  auto request_id = [&]() -> std::optional<std::int64_t> {
    if (!call.args.is_object()) return std::nullopt;
    auto id = call.args.find("requestId");
    if (id == call.args.end() || !id->is_number_integer()) return std::nullopt;
    return id->get<std::int64_t>();
  };

  if (op == "fetch") {
    auto job = std::make_shared<Job>();
    auto read = read_request(call.args, job->request);
    if (!read) return call.responder.reject(read.error());
    job->scope = std::move(call.scope);
    job->responder = call.responder;
    job->id = request_id();
    job->limit = std::min(shared_->options.limits.total, job->request.timeout.value_or(shared_->options.limits.total));
    job->deadline = Clock::now() + job->limit;
    auto queued = shared_->enqueue(job);
    if (!queued) call.responder.reject(queued.error());
    return;
  }
  if (op == "fetch_cancel") {
    if (auto id = request_id()) shared_->cancel(*id);
    return call.responder.resolve(nullptr);
  }
  if (op == "fetch_cancel_body") return call.responder.resolve(nullptr);
  if (op == "fetch_send" || op == "fetch_read_body")
    return call.responder.reject("plugin:http|" + op + " is not supported: fetch answers with the whole response");
  call.responder.reject("unknown operation plugin:http|" + op);
}

}  // namespace zorvane::shell
