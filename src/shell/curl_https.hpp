#pragma once
// What every https request made with curl shares, the page's HTTP service and the
// updater alike: host keys, the check of a URL, and the error text (the certificate
// rule is tls/curl_rule.hpp).
#include <optional>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "core/result.hpp"

namespace zorvane::shell {

// The trust key (trust/host_key.hpp) of the host and port curl connects to:
// "https://Host.:8443/x?y" → "host:8443", "https://Host:443/" → "host".
std::string host_key_from_https_url(const std::string& url);

// The host and port as curl itself reads the URL (the port always written).
std::optional<std::pair<std::string, std::string>> curl_host_and_port(const std::string& url);

// https only, no user information, and curl reads the same host and port as the
// host key, so the host we judge is the host curl connects to.
Result<void> check_https_url(const std::string& url);

// "error sending request for url (URL): detail", from curl's error buffer or code.
std::string request_error(const std::string& url, const char* error_buffer, CURLcode code);

}  // namespace zorvane::shell
