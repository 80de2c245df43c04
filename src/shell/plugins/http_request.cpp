/*
 * Turns the JSON arguments of a fetch into an HttpRequest, or returns the first failure it meets.
 * Only the url is required. A method or body that is not a string and headers that are not an
 * object are treated as absent, while a malformed header, Base64 body, size cap or time limit ends
 * the read with an error.
 */
#include "shell/plugins/http_request.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/base64.hpp"

namespace zorvane::shell {

Result<HttpRequest> read_http_request(const Json& args) {
  HttpRequest out;
  if (!args.is_object()) return fail("fetch expects an object of arguments");
  auto url = args.find("url");
  if (url == args.end() || !url->is_string()) return fail("fetch needs a url text");
  out.url = url->get<std::string>();
  auto method = args.find("method");
  out.method = method != args.end() && method->is_string() ? method->get<std::string>() : "GET";
  // toupper is undefined for negative values, hence the unsigned char step. "post" becomes "POST".
  for (auto& c : out.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (out.method.empty() || out.method.find_first_of(" \r\n") != std::string::npos)
    return fail("invalid method: " + out.method);
  if (auto headers = args.find("headers"); headers != args.end() && headers->is_object()) {
    for (auto it = headers->begin(); it != headers->end(); ++it) {
      if (!it.value().is_string()) return fail("header " + it.key() + " must be a text");
      auto value = it.value().get<std::string>();
      // A line break would end the header early and start another, and a colon in the name would
      // move the point where the value begins.
      if (it.key().find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        return fail("invalid header " + it.key());
      out.headers.emplace_back(it.key(), value);
    }
  }
  if (auto body = args.find("body"); body != args.end() && body->is_string()) {
    bool base64 = args.value("bodyIsBase64", false);
    if (base64) {
      auto bytes = decode_base64(body->get<std::string>());
      if (!bytes) return fail("body is not valid Base64");
      out.body = std::move(*bytes);
    } else {
      out.body = body->get<std::string>();
    }
  }
  if (auto cap = args.find("maxBodyBytes"); cap != args.end() && !cap->is_null()) {
    // The sign is checked before the cast to size_t, which would turn -1 into an enormous cap.
    if (!cap->is_number_integer() || cap->get<std::int64_t>() <= 0)
      return fail("maxBodyBytes must be a positive integer");
    out.max_body = static_cast<std::size_t>(cap->get<std::int64_t>());
  }
  if (auto timeout = args.find("timeoutMs"); timeout != args.end() && !timeout->is_null()) {
    // Written as a negated comparison so that NaN is refused too; 0.5 also fails.
    if (!timeout->is_number() || !(timeout->get<double>() >= 1))
      return fail("timeoutMs must be a positive number of milliseconds");
    // Limited before the cast, because converting a double beyond the int64 range is undefined.
    // The cast drops fractions: 1500.9 gives 1500 ms.
    double ms = std::min(timeout->get<double>(), 1e12);
    out.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  }
  return out;
}

}  // namespace zorvane::shell
