#include "shell/curl_https.hpp"

#include <memory>
#include <utility>

namespace zorvane::shell {

namespace {

constexpr std::string_view kHttps = "https://";

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Lower-case host with its port always written.
std::string normalized_host(const std::string& key) {
  std::string lower = ascii_lower(key);
  auto colon = lower.rfind(':');
  bool has_port = colon != std::string::npos && (lower[0] != '[' || lower.find(']') < colon);
  return has_port ? lower : lower + ":443";
}

}  // namespace

std::optional<std::pair<std::string, std::string>> curl_host_and_port(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  char* port = nullptr;
  std::optional<std::pair<std::string, std::string>> out;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out.emplace(host, port);
  }
  curl_free(host);
  curl_free(port);
  return out;
}

std::string host_key_from_https_url(const std::string& url) {
  std::string rest = url.substr(std::min(url.size(), kHttps.size()));
  std::string key = rest.substr(0, rest.find_first_of("/?#"));
  if (key.size() > 4 && key.ends_with(":443")) key.resize(key.size() - 4);
  return key;
}

bool same_host(const std::string& a, const std::string& b) { return normalized_host(a) == normalized_host(b); }

Result<void> check_https_url(const std::string& url) {
  if (!url.starts_with(kHttps)) return fail("only https URLs are permitted: " + url);
  std::string key = host_key_from_https_url(url);
  if (key.find('@') != std::string::npos) return fail("URL user information is not supported: " + url);
  auto parsed = curl_host_and_port(url);
  if (!parsed || normalized_host(key) != ascii_lower(parsed->first) + ":" + parsed->second)
    return fail("invalid URL: " + url);
  return {};
}

std::string request_error(const std::string& url, const char* error_buffer, CURLcode code) {
  std::string detail = error_buffer && error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  return "error sending request for url (" + url + "): " + detail;
}

}  // namespace zorvane::shell
