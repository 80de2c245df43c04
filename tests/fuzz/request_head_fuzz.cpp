// The voice relay's head reader, path check and rewrite, fed in pieces of random
// size, against a plain reference: where the head ends, how much of the input it
// takes, whether its target carries the relay's path, and what the rewritten head
// holds. The first byte seeds the piece sizes; the
// rest is what a client sends. A broken expectation aborts, as a crash does.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "livekit_proxy/request_head.hpp"

namespace {

void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken expectation: %s\n", what);
  std::abort();
}

using zorvane::livekit_proxy::HeadReader;
using zorvane::livekit_proxy::kMaxHeadBytes;

// Whether `part` (1 to 4 bytes) starts some well-formed UTF-8 sequence.
bool starts_valid_sequence(std::string_view part) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(part[i]); };
  std::size_t length = b(0) < 0x80                   ? 1
                       : b(0) >= 0xC0 && b(0) < 0xE0 ? 2
                       : b(0) >= 0xE0 && b(0) < 0xF0 ? 3
                       : b(0) >= 0xF0 && b(0) < 0xF8 ? 4
                                                     : 0;
  if (length == 0 || part.size() > length) return false;
  std::uint32_t value = length == 1 ? b(0) : b(0) & (0x7F >> length);
  for (std::size_t i = 1; i < part.size(); ++i) {
    if ((b(i) & 0xC0) != 0x80) return false;
    value = (value << 6) | (b(i) & 0x3F);
  }
  // The code points the completions can reach, against the range of this length.
  std::size_t missing = length - part.size();
  std::uint32_t low = value << (6 * missing), high = low | ((1u << (6 * missing)) - 1);
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (high < kMin[length] || low > 0x10FFFF) return false;
  if (length == 3 && low >= 0xD800 && high <= 0xDFFF) return false;
  return true;
}

std::string reference_decode(std::string_view bytes) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t longest = 0;
    for (std::size_t n = 1; n <= 4 && at + n <= bytes.size(); ++n)
      if (starts_valid_sequence(bytes.substr(at, n))) longest = n;
    auto first = static_cast<unsigned char>(bytes[at]);
    std::size_t whole = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    if (longest == whole) {
      out.append(bytes.substr(at, whole));
      at += whole;
    } else {
      out.append("\xEF\xBF\xBD");
      at += longest == 0 ? 1 : longest;
    }
  }
  return out;
}

bool begins(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

std::string reference_rewrite(std::string_view head, std::string_view remote) {
  std::string out;
  for (std::size_t start = 0;;) {
    std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (begins(line, "host:"))
      out += "Host: " + std::string(remote);
    else if (begins(line, "origin:"))
      out += "Origin: https://" + std::string(remote);
    else
      out += reference_decode(line);
    if (end == std::string_view::npos) return out;
    out += "\r\n";
    start = end + 2;
  }
}

// The head with `prefix` taken off its target, when the target begins with it
// followed by "/", "?" or the blank before the version.
std::optional<std::string> reference_strip(std::string_view head, std::string_view prefix) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view target = line.substr(space + 1);
  if (!target.starts_with(prefix) || target.size() == prefix.size()) return std::nullopt;
  char next = target[prefix.size()];
  if (next != '/' && next != '?' && next != ' ') return std::nullopt;
  return std::string(head.substr(0, space + 1)) + (next == '/' ? "" : "/") +
         std::string(head.substr(space + 1 + prefix.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned seed = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  HeadReader reader;
  HeadReader::Fed fed{HeadReader::Step::more, 0};
  std::size_t taken = 0;
  while (taken < input.size() && fed.step == HeadReader::Step::more) {
    seed = seed * 1103515245u + 12345u;
    std::size_t piece = 1 + (seed >> 16) % 64;
    fed = reader.feed(input.substr(taken, piece));
    taken += fed.used;
  }

  std::size_t end = input.find("\r\n\r\n");
  if (end != std::string_view::npos && end + 4 <= kMaxHeadBytes + 1) {
    expect(fed.step == HeadReader::Step::complete, "a head that ends in time completes");
    expect(taken == end + 4 && reader.head() == input.substr(0, end + 4), "nothing behind the head is taken");
    const std::string remote = "media.example:443";
    expect(zorvane::livekit_proxy::rewrite_head(reader.head(), remote) == reference_rewrite(reader.head(), remote),
           "the rewrite equals the reference");
    expect(zorvane::livekit_proxy::strip_path_prefix(reader.head(), "/s3cret") ==
               reference_strip(reader.head(), "/s3cret"),
           "the path check equals the reference");
  } else if (input.size() > kMaxHeadBytes) {
    expect(fed.step == HeadReader::Step::too_large && taken == kMaxHeadBytes + 1, "too large after the limit");
  } else {
    expect(fed.step == HeadReader::Step::more && taken == input.size(), "an unfinished head asks for more");
  }
  return 0;
}
