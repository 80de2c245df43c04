#include "shell/plugins/http_plugin.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "shell/grants.hpp"
#include "tls/verifier.hpp"

namespace zorvane::shell {

namespace {

constexpr int kMaxRedirects = 10;
constexpr std::string_view kHttps = "https://";

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string drop_default_port(std::string key) {
  if (key.size() > 4 && key.ends_with(":443")) key.resize(key.size() - 4);
  return key;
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

// The authority as curl itself parses it, to be sure the host we pin is the host
// curl connects to.
std::optional<std::pair<std::string, std::string>> curl_host_and_port(const std::string& url) {
  CURLU* parsed = curl_url();
  std::optional<std::pair<std::string, std::string>> out;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out.emplace(host, port);
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return out;
}

// Lower-case host with its port always written, for comparing hosts.
std::string normalized_host(const std::string& key) {
  std::string lower = ascii_lower(key);
  auto colon = lower.rfind(':');
  bool has_port = colon != std::string::npos && (lower[0] != '[' || lower.find(']') < colon);
  return has_port ? lower : lower + ":443";
}

struct Request {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  bool pinned = false;
  std::optional<std::size_t> max_body;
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
    if (!cap->is_number_integer() || cap->get<std::int64_t>() <= 0) return fail("maxBodyBytes must be a positive integer");
    out.max_body = static_cast<std::size_t>(cap->get<std::int64_t>());
  }
  return Json(nullptr);
}

}  // namespace

std::string host_key_from_https_url(const std::string& url) {
  std::string rest = url.substr(std::min(url.size(), kHttps.size()));
  return drop_default_port(rest.substr(0, rest.find_first_of("/?#")));
}

struct HttpPlugin::Shared {
  HttpPluginOptions options;
  std::mutex mutex;
  std::map<std::int64_t, std::shared_ptr<std::atomic<bool>>> cancelled;  // per pending request id
  // Cancel flags of every fetch thread still running; the plugin waits for them at exit.
  std::set<std::shared_ptr<std::atomic<bool>>> running;
  std::condition_variable all_finished;
  bool closing = false;

  // One request to one URL, no redirects followed.
  struct Hop {
    Shared* shared;
    std::string host_key;
    tls::FingerprintDecision decide;
    std::string pin_error;
    std::atomic<bool>* cancelled;
    Response response;
    std::optional<std::size_t> max_body;
    bool body_cut = false;
  };

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::size_t n = size * count;
    if (hop->max_body) {
      std::size_t room = *hop->max_body - std::min(*hop->max_body, hop->response.body.size());
      if (n >= room) {
        hop->response.body.append(data, room);
        hop->body_cut = true;
        return n == room ? n : 0;  // 0 ends the transfer
      }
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

  static CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    auto* hop = static_cast<Hop*>(user);
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    if (tls::restrict_client_tls(ctx)) return CURLE_SSL_CIPHER;
    tls::install_fingerprint_verifier(ctx, &hop->decide);
    return CURLE_OK;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Hop*>(user)->cancelled->load() ? 1 : 0;
  }

  // The fetch thread's last step: nothing of the app is used after it.
  void finished(const std::shared_ptr<std::atomic<bool>>& flag, std::optional<std::int64_t> id) {
    std::lock_guard lock(mutex);
    if (id) {
      auto it = cancelled.find(*id);
      if (it != cancelled.end() && it->second == flag) cancelled.erase(it);
    }
    running.erase(flag);
    all_finished.notify_all();
  }

  bool must_pin(const std::string& host_key, bool page_asked) const {
    return page_asked ||
           (!options.service_host.empty() && normalized_host(host_key) == normalized_host(options.service_host));
  }

  Result<Response> perform(const Request& request, std::atomic<bool>& cancel_flag) {
    Hop hop{this, host_key_from_https_url(request.url), {}, {}, &cancel_flag, {}, request.max_body};
    bool pinned = must_pin(hop.host_key, request.pinned);
    if (pinned && !options.pin_check) return fail("certificate store unavailable for " + hop.host_key);
    // Hosts other than the service host: public addresses only, and curl connects to
    // exactly the addresses checked here (no second lookup that could answer otherwise).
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
    hop.decide = [&hop, this](const std::string& fingerprint) {
      PinVerdict verdict = options.pin_check(hop.host_key, fingerprint);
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
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);  // every handshake shows its certificate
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

    // The proxy's own TLS, if any, keeps the standard checks; these options concern the host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    if (pinned) {
      // The fingerprint alone decides: names and chain are not looked at.
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
      if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context) != CURLE_OK ||
          curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &hop) != CURLE_OK) {
        return fail("certificate pinning is not available in this build");
      }
    } else {
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
      if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
    }

    CURLcode code = curl_easy_perform(c);
    if (!hop.pin_error.empty()) return fail(hop.pin_error);
    if (cancel_flag.load()) return fail("request cancelled");
    if (code == CURLE_WRITE_ERROR && hop.body_cut) code = CURLE_OK;
    if (code != CURLE_OK) {
      std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
      return fail("error sending request for url (" + request.url + "): " + detail);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &hop.response.status);
    char* redirect = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
      hop.response.redirect_url = redirect;
    return std::move(hop.response);
  }

  Result<void> admit(const Scope& scope, const std::string& url) const {
    if (!in_scope(scope, url)) return fail("url not allowed on the configured scope: " + url);
    if (!url.starts_with(kHttps)) return fail("only https URLs are permitted: " + url);
    std::string key = host_key_from_https_url(url);
    if (key.find('@') != std::string::npos) return fail("URL user information is not supported: " + url);
    auto parsed = curl_host_and_port(url);
    if (!parsed) return fail("invalid URL: " + url);
    if (normalized_host(key) != ascii_lower(parsed->first) + ":" + parsed->second)
      return fail("invalid URL: " + url);
    return {};
  }

  Result<Json> fetch(const Scope& scope, Request request, std::atomic<bool>& cancel_flag) {
    for (int hop = 0;; ++hop) {
      auto admitted = admit(scope, request.url);
      if (!admitted) return fail(admitted.error());
      auto response = perform(request, cancel_flag);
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
      if (normalized_host(host_key_from_https_url(response->redirect_url)) !=
          normalized_host(host_key_from_https_url(request.url))) {
        std::erase_if(request.headers, [](const auto& h) {
          auto name = ascii_lower(h.first);
          return name == "authorization" || name == "cookie";
        });
        request.pinned = false;
      }
      request.url = response->redirect_url;
    }
  }
};

HttpPlugin::HttpPlugin(HttpPluginOptions options) : shared_(std::make_shared<Shared>()) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  shared_->options = std::move(options);
}

// Fetch threads use the app handle (certificate store, answers), which goes right
// after the plugins: cancel them and wait, curl stops within about a second.
HttpPlugin::~HttpPlugin() {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  for (const auto& flag : shared_->running) flag->store(true);
  shared_->all_finished.wait(lock, [&] { return shared_->running.empty(); });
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
    Request request;
    auto read = read_request(call.args, request);
    if (!read) return call.responder.reject(read.error());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto id = request_id();
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closing) return call.responder.reject("request cancelled");
      shared_->running.insert(flag);
      if (id) shared_->cancelled[*id] = flag;
    }
    // Each request runs on a thread of its own: a slow download holds up nothing else.
    try {
      std::thread([shared = shared_, scope = call.scope, responder = call.responder, request = std::move(request),
                   flag, id]() mutable {
        auto result = shared->fetch(scope, std::move(request), *flag);
        if (result) {
          responder.resolve(std::move(result.value()));
        } else {
          responder.reject(result.error());
        }
        shared->finished(flag, id);
      }).detach();
    } catch (const std::system_error& e) {
      shared_->finished(flag, id);
      call.responder.reject(std::string("cannot start an HTTP request: ") + e.what());
    }
    return;
  }
  if (op == "fetch_cancel") {
    if (auto id = request_id()) {
      std::lock_guard lock(shared_->mutex);
      if (auto it = shared_->cancelled.find(*id); it != shared_->cancelled.end()) it->second->store(true);
    }
    return call.responder.resolve(nullptr);
  }
  if (op == "fetch_cancel_body") return call.responder.resolve(nullptr);
  if (op == "fetch_send" || op == "fetch_read_body")
    return call.responder.reject("plugin:http|" + op + " is not supported: fetch answers with the whole response");
  call.responder.reject("unknown operation plugin:http|" + op);
}

}  // namespace zorvane::shell
