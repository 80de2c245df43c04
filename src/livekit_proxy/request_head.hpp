#pragma once
// The first request head of a relayed connection: collected byte by byte up to
// its blank line, then rewritten so that it looks sent to the remote host by a
// page of that host.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::livekit_proxy {

// Bytes accepted before the head's end must have been seen.
inline constexpr std::size_t kMaxHeadBytes = 16384;

class HeadReader {
 public:
  enum class Step { more, complete, too_large };

  HeadReader() { head_.reserve(4096); }

  // Takes one byte. The end (CR LF CR LF) is looked for before the size limit,
  // so a head whose last byte lands just past the limit still completes.
  Step push(char byte);

  struct Fed {
    Step step;
    std::size_t used;  // never a byte behind the head's end
  };
  // Takes bytes one by one until the head ends, is too large or `bytes` run out.
  Fed feed(std::string_view bytes);
  const std::string& head() const { return head_; }

 private:
  std::string head_;
  std::uint32_t window_ = 0;  // the last four bytes
};

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid subpart.
std::string decode_utf8_lossy(std::string_view bytes);

// The head with `prefix` ("/<secret>") taken off the front of its request target
// ("GET /<secret>/rtc?x HTTP/1.1" → "GET /rtc?x HTTP/1.1"; a target that is the
// prefix alone becomes "/"); none when the target does not begin with the prefix
// followed by "/", "?" or its end. The prefix is compared in constant time.
std::optional<std::string> strip_path_prefix(std::string_view head, std::string_view prefix);

// A head that asks for no upgrade, made to ask the server to close after its answer
// ("Connection: close" in place of every Connection line, or added before the blank
// line): only a connection's first head is rewritten, so a second request on it
// would reach the server without the path taken off. Upgrade heads are unchanged.
std::string close_after_answer(std::string head);

// Every line beginning "host:" or "origin:" (any case) becomes "Host: {remote}" or
// "Origin: https://{remote}"; everything else is kept as decoded.
std::string rewrite_head(std::string_view head, std::string_view remote_host);

}  // namespace zorvane::livekit_proxy
