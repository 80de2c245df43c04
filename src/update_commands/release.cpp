/*
 * Turns the endpoint's JSON answer into a Release or an error. read_release takes the members out
 * one at a time through a shared lambda and stops at the first that fails, so a Release comes back
 * only once all checks have passed. The date check works on fixed offsets, where digits proves a
 * range in bounds and numeric before value reads it.
 */
#include "update_commands/release.hpp"

#include "shell/json.hpp"
#include "update_commands/semver.hpp"

namespace zorvane::update_commands {

namespace {

bool digits(std::string_view s, std::size_t from, std::size_t count) {
  if (from + count > s.size()) return false;
  for (std::size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Checks nothing itself: the range must have passed digits first, else this reads past the end or
// adds up other characters.
int value(std::string_view s, std::size_t from, std::size_t count) {
  int v = 0;
  for (std::size_t i = from; i < from + count; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  // The shortest accepted form has 20 characters, so the size test makes the fixed indexes below
  // valid to read.
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
  int month = value(s, 5, 2), day = value(s, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Second 60 is let through for leap seconds.
  if (value(s, 11, 2) > 23 || value(s, 14, 2) > 59 || value(s, 17, 2) > 60) return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  std::string_view zone = s.substr(i);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
         digits(zone, 4, 2) && value(zone, 1, 2) <= 23 && value(zone, 4, 2) <= 59;
}

Result<Release> read_release(const std::string& body) {
  // With exceptions off, a syntax error comes back as a discarded value instead of being thrown.
  auto json = Json::parse(body, nullptr, false);
  if (json.is_discarded()) return fail("the release answer is not JSON");
  if (!json.is_object()) return fail("the release answer is not a JSON object");
  auto text = [&](const char* key, bool required) -> Result<std::optional<std::string>> {
    auto it = json.find(key);
    // Null counts as absent only for an optional member; a required one that is null fails below
    // as not a text.
    if (it == json.end() || (!required && it->is_null())) {
      if (required) return fail(std::string("the release has no `") + key + "`");
      return std::optional<std::string>();
    }
    if (!it->is_string()) return fail(std::string("the release's `") + key + "` is not a text");
    return std::optional<std::string>(it->get<std::string>());
  };
  Release release;
  auto version = text("version", true);
  if (!version) return fail(version.error());
  // Updater::check dereferences its own parse of this string untested, so this refusal must stay.
  if (!parse_version(**version)) return fail("the release's version " + **version + " is not a semantic version");
  release.version = **version;
  auto notes = text("notes", false);
  if (!notes) return fail(notes.error());
  release.notes = *notes;
  auto date = text("pub_date", false);
  if (!date) return fail(date.error());
  if (*date && !is_rfc3339(**date)) return fail("the release's pub_date " + **date + " is not an RFC 3339 date-time");
  release.pub_date = *date;
  auto url = text("url", true);
  if (!url) return fail(url.error());
  release.url = **url;
  auto signature = text("signature", true);
  if (!signature) return fail(signature.error());
  release.signature = **signature;
  return release;
}

}  // namespace zorvane::update_commands
