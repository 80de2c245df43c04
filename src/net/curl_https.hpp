#pragma once
// What every https request made with curl shares, the page's HTTP service and the
// updater alike: host keys, the check of a URL, and the error text (the certificate
// rule is tls/curl_rule.hpp).
#include <optional>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "core/result.hpp"

namespace zorvane::net {

// The trust key (trust/host_key.hpp) of the host and port curl connects to:
// "https://Host.:8443/x?y" → "host:8443", "https://Host:443/" → "host",
// "https://ⓛocalhost:8443/" → "localhost:8443".
std::string host_key_from_https_url(const std::string& url);

// A host name in its ASCII form, international names mapped as a page's URL parser
// maps them ("ⓛocalhost" → "localhost", "bücher.example" → "xn--bcher-kva.example");
// none when the name cannot be mapped.
std::optional<std::string> ascii_host(const std::string& host);

// The host (in its ASCII form) and port as curl itself reads the URL (the port
// always written).
std::optional<std::pair<std::string, std::string>> curl_host_and_port(const std::string& url);

// The URL with its host in the ASCII form, as it is handed to curl: so that curl
// connects to the host its key names, whatever the process's locale.
std::optional<std::string> connectable_url(const std::string& url);

// https only, no user information, a host that maps to an ASCII name, and curl
// reads the same host and port as the URL writes, so the host we judge is the host
// curl connects to.
Result<void> check_https_url(const std::string& url);

// "error sending request for url (URL): detail", from curl's error buffer or code.
std::string request_error(const std::string& url, const char* error_buffer, CURLcode code);

}  // namespace zorvane::net
