#pragma once
// What every https request made with curl shares, the page's HTTP service and the
// updater alike: host keys, the check of a URL, and the certificate rule.
#include <optional>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "shell/result.hpp"
#include "tls/verifier.hpp"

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

// The certificate rule of one request. With `pinned`, the fingerprint alone decides
// (names, chain and validity are not looked at); it must outlive the request.
// Without, the certificate is verified against the system's roots (or `ca_file`)
// and the host name. A proxy's own TLS keeps the standard checks either way.
Result<void> set_certificate_rule(CURL* curl, const tls::FingerprintDecision* pinned,
                                  const std::optional<std::string>& ca_file);

// "error sending request for url (URL): detail", from curl's error buffer or code.
std::string request_error(const std::string& url, const char* error_buffer, CURLcode code);

}  // namespace zorvane::shell
