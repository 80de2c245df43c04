#pragma once
// The certificate rule of every https request made with curl, the page's HTTP
// service and the updater alike: a pinned host by its fingerprint alone, any other
// host against the system's roots.
#include <optional>
#include <string>

#include <curl/curl.h>

#include "tls/verifier.hpp"

namespace zorvane::tls {

// With `pinned`, the fingerprint alone decides (names, chain and validity are not
// looked at, no roots are loaded); it must outlive the request, and a connection
// kept for later requests never calls it again (renegotiation is refused). Without, the
// certificate is verified against the system's roots (or `ca_file`) and the host name. A proxy's own TLS
// keeps the standard checks either way. Answers why the rule cannot be set.
[[nodiscard]] std::optional<std::string> set_curl_certificate_rule(CURL* curl, const FingerprintDecision* pinned,
                                                                   const std::optional<std::string>& ca_file);

}  // namespace zorvane::tls
