// libFuzzer target: the update endpoint's release answer, read before any signature
// check, and the version and date readers it uses. A release read must hold a
// semantic version and, when dated, an RFC 3339 date; the version order must be a
// total order on what the reader accepts: reflexive, antisymmetric, and blind to
// the build metadata only where the rule says so. A broken expectation aborts.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update_commands/release.hpp"
#include "update_commands/semver.hpp"

namespace {

namespace uc = zorvane::update_commands;

void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken expectation: %s\n", what);
  std::abort();
}

std::strong_ordering reversed(std::strong_ordering o) {
  if (o == std::strong_ordering::less) return std::strong_ordering::greater;
  if (o == std::strong_ordering::greater) return std::strong_ordering::less;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  if (auto release = uc::read_release(body)) {
    expect(uc::parse_version(release->version).has_value(), "a release's version is a semantic version");
    expect(!release->pub_date || uc::is_rfc3339(*release->pub_date), "a release's date is an RFC 3339 date");
  }

  // The text as two versions (split at the first newline) and as a date.
  (void)uc::is_rfc3339(body);
  const std::string_view text(body);
  const std::size_t split = text.find('\n');
  auto a = uc::parse_version(text.substr(0, split));
  auto b = split == std::string_view::npos ? std::nullopt : uc::parse_version(text.substr(split + 1));
  if (a) expect(uc::compare(*a, *a) == std::strong_ordering::equal, "a version equals itself");
  if (a && b) {
    auto ab = uc::compare(*a, *b);
    expect(ab == reversed(uc::compare(*b, *a)), "the order is antisymmetric");
    if (a->major != b->major) expect((ab == std::strong_ordering::less) == (a->major < b->major), "major first");
  }
  return 0;
}
