/*
 * Reads https URLs through curl's own parser, so that trust keys and checks rest on the host and
 * port curl itself sees. A URL is parsed into a handle, its host and port are taken out, and a
 * non-ASCII host is then mapped with libidn2; a failed step travels up as an empty optional. The
 * URL check also cuts the authority out of the raw text and compares that reading with curl's. No
 * state is kept between calls.
 */
#include "net/curl_https.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include <idn2.h>

#include "trust/host_key.hpp"

namespace zorvane::net {

namespace {

constexpr std::string_view kHttps = "https://";

// The authority as the URL writes it, after "https://".
std::string written_authority(const std::string& url) {
  // The min keeps substr from throwing when the URL is shorter than the prefix; the authority is
  // then empty.
  std::string rest = url.substr(std::min(url.size(), kHttps.size()));
  return rest.substr(0, rest.find_first_of("/?#"));
}

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

Url parse(const std::string& url) {
  Url parsed(curl_url(), curl_url_cleanup);
  // Null stands for a URL curl refuses as well as for a failed allocation.
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) parsed.reset();
  return parsed;
}

std::optional<std::string> part(const Url& url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  std::optional<std::string> out;
  // On failure text stays null, which curl_free accepts.
  if (curl_url_get(url.get(), which, &text, flags) == CURLUE_OK) out.emplace(text);
  curl_free(text);
  return out;
}

bool ascii(std::string_view text) {
  // Without the cast, a signed char would make UTF-8 bytes negative and pass them as ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The host and port as the URL's reader gives them, the host not yet mapped.
std::optional<std::pair<std::string, std::string>> written_host_and_port(const Url& url) {
  if (!url) return std::nullopt;
  auto host = part(url, CURLUPART_HOST);
  auto port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port) return std::nullopt;
  return std::pair{std::move(*host), std::move(*port)};
}

}  // namespace

std::optional<std::string> ascii_host(const std::string& host) {
  if (ascii(host)) return host;
  // UTF-8 in, whatever the process's locale; the same processing a page's URL parser does.
  char* mapped = nullptr;
  if (idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(host.c_str()), reinterpret_cast<std::uint8_t**>(&mapped),
                     IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
    return std::nullopt;
  }
  std::string out(mapped);
  idn2_free(mapped);
  return out;
}

std::optional<std::pair<std::string, std::string>> curl_host_and_port(const std::string& url) {
  auto written = written_host_and_port(parse(url));
  if (!written) return std::nullopt;
  auto host = ascii_host(written->first);
  if (!host) return std::nullopt;
  return std::pair{std::move(*host), std::move(written->second)};
}

std::optional<std::string> connectable_url(const std::string& url) {
  Url parsed = parse(url);
  auto written = written_host_and_port(parsed);
  if (!written) return std::nullopt;
  if (ascii(written->first)) return url;
  auto host = ascii_host(written->first);
  if (!host || curl_url_set(parsed.get(), CURLUPART_HOST, host->c_str(), 0) != CURLUE_OK) return std::nullopt;
  return part(parsed, CURLUPART_URL);
}

std::string host_key_from_https_url(const std::string& url) {
  auto parsed = curl_host_and_port(url);
  // A URL curl cannot read, or whose host cannot be mapped, still gets a key, cut from its text.
  if (!parsed) return trust::host_key_of_authority(written_authority(url));
  return trust::host_key(parsed->first, parsed->second);
}

Result<void> check_https_url(const std::string& url) {
  if (!url.starts_with(kHttps)) return fail("only https URLs are permitted: " + url);
  std::string written = written_authority(url);
  if (written.find('@') != std::string::npos) return fail("URL user information is not supported: " + url);
  auto parsed = written_host_and_port(parse(url));
  if (!parsed || trust::host_key_of_authority(written) != trust::host_key(parsed->first, parsed->second) ||
      !ascii_host(parsed->first))
    return fail("invalid URL: " + url);
  return {};
}

std::string request_error(const std::string& url, const char* error_buffer, CURLcode code) {
  std::string detail = error_buffer && error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  return "error sending request for url (" + url + "): " + detail;
}

}  // namespace zorvane::net
