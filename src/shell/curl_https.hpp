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

// "https://Host:8443/x?y" → "Host:8443"; the default port ":443" is dropped.
std::string host_key_from_https_url(const std::string& url);

// The host and port as curl itself reads the URL (the port always written).
std::optional<std::pair<std::string, std::string>> curl_host_and_port(const std::string& url);

// Host keys naming the same host and port (letter case and ":443" aside).
bool same_host(const std::string& a, const std::string& b);

// https only, no user information, and curl reads the same host and port as the
// host key, so the host we judge is the host curl connects to.
Result<void> check_https_url(const std::string& url);

// "error sending request for url (URL): detail", from curl's error buffer or code.
std::string request_error(const std::string& url, const char* error_buffer, CURLcode code);

}  // namespace zorvane::shell
