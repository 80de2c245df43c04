/*
 * Reads https URLs in two ways, as text and through curl's own URL parser, and turns both readings
 * into host keys. The check accepts a URL only when the two keys agree. A key can still be asked
 * for when curl rejects the URL, and then the written text supplies it.
 */
#include "shell/curl_https.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "trust/host_key.hpp"

namespace zorvane::shell {

namespace {

constexpr std::string_view kHttps = "https://";

// The authority as the URL writes it, after "https://".
std::string written_authority(const std::string& url) {
  // The min keeps substr in range: a URL shorter than the prefix gives an empty authority instead
  // of throwing.
  std::string rest = url.substr(std::min(url.size(), kHttps.size()));
  return rest.substr(0, rest.find_first_of("/?#"));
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
  // The pair holds its own copies by now. Either pointer may still be null after a failed get,
  // which curl_free accepts.
  curl_free(host);
  curl_free(port);
  return out;
}

std::string host_key_from_https_url(const std::string& url) {
  auto parsed = curl_host_and_port(url);
  if (!parsed) return trust::host_key_of_authority(written_authority(url));
  return trust::host_key(parsed->first, parsed->second);
}

Result<void> check_https_url(const std::string& url) {
  if (!url.starts_with(kHttps)) return fail("only https URLs are permitted: " + url);
  std::string written = written_authority(url);
  // This must follow the scheme test, because the authority is cut at a fixed offset.
  if (written.find('@') != std::string::npos) return fail("URL user information is not supported: " + url);
  auto parsed = curl_host_and_port(url);
  if (!parsed || trust::host_key_of_authority(written) != trust::host_key(parsed->first, parsed->second))
    return fail("invalid URL: " + url);
  return {};
}

std::string request_error(const std::string& url, const char* error_buffer, CURLcode code) {
  std::string detail = error_buffer && error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  return "error sending request for url (" + url + "): " + detail;
}

}  // namespace zorvane::shell
