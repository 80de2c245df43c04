/*
 * Looks up a request path in a compiled-in table, unpacks the brotli data and names its content
 * type. A request is first normalised to a key with one leading slash, then tried against a list
 * of fallbacks, each lookup unpacking afresh with nothing cached. The table is borrowed and must
 * outlive the object, while the hashes are copied. Two free functions at the end prepare a policy
 * and write it into a page, and depend on no table.
 */
#include "shell/embedded_files.hpp"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

namespace zorvane::shell {

EmbeddedFiles::EmbeddedFiles(const EmbeddedFile* files, std::size_t count, const char* const* page_hashes,
                             std::size_t hash_count)
    : files_(files), count_(count), page_hashes_(page_hashes, page_hashes + hash_count) {}

const EmbeddedFile* EmbeddedFiles::find(std::string_view key) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (key == files_[i].path) return &files_[i];
  }
  return nullptr;
}

namespace {
// Feeds the decoder at most 4096 bytes at a time and collects its output in pieces of the same
// size. A stored size of 10000 is offered as 4096, 4096 and 1808. Empty, truncated or corrupt data
// gives nothing, never a partial file.
std::optional<std::string> unpack(const EmbeddedFile& f) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(f.stored_size);
  constexpr std::size_t kChunk = 4096;
  unsigned char buf[kChunk];
  const uint8_t* next_in = f.data;
  std::size_t avail_in = 0;
  std::size_t offered = 0;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // New input is offered only when the decoder asks for it. When it stopped for lack of output
    // room instead, next_in and avail_in still point at unread input and must be left alone.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offered == f.stored_size) break;  // truncated stream
      std::size_t n = std::min(kChunk, f.stored_size - offered);
      next_in = f.data + offered;
      avail_in = n;
      offered += n;
    }
    uint8_t* next_out = buf;
    std::size_t avail_out = kChunk;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Whatever was not left over in avail_out was written, so this also keeps the last, partly
    // filled piece.
    out.append(reinterpret_cast<char*>(buf), kChunk - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent sign without two hex digits after it stays as written: "a%20b" becomes "a b", but "%2"
// and "%zz" are unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int a = hex(s[i + 1]);
      int b = hex(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out.push_back(static_cast<char>(a * 16 + b));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
}  // namespace

std::optional<std::string> EmbeddedFiles::get(std::string_view key) const {
  const EmbeddedFile* f = find(key);
  if (!f) return std::nullopt;
  return unpack(*f);
}

std::vector<std::string> EmbeddedFiles::hashes_for(std::string_view) const { return page_hashes_; }

std::string EmbeddedFiles::content_type_for(std::string_view key, std::string_view bytes) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  // memcmp is needed because the mark begins with a zero byte, at which a C string comparison
  // would stop. The size test keeps it from reading past a short file.
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\0asm", 4) == 0) return "application/wasm";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// For "/docs//a%20b/" the key is "/docs/a b", and the candidates are that key, "/docs/a b.html",
// "/docs/a b/index.html" and "/index.html". Decoding comes before splitting, so an encoded slash
// separates components too.
std::optional<ServedFile> EmbeddedFiles::serve(std::string_view url_path) const {
  std::string_view p = url_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // Join the components again: doubled separators collapse.
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) key += "/" + path.substr(start, end - start);
    start = end + 1;
  }
  // Paths made only of separators, such as "//", end up here with no component.
  if (key.empty()) key = "/index.html";

  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    if (i > 0) spdlog::debug("asset {} not found, trying {}", key, candidates[i]);
    // A corrupt entry counts as absent, so the next candidate is tried.
    auto bytes = get(candidates[i]);
    if (!bytes) continue;
    ServedFile out;
    out.key = candidates[i];
    // The type follows the file that answered: a missing "/x.js" that falls back to the index page
    // is sent as text/html.
    out.content_type = content_type_for(out.key, *bytes);
    out.bytes = std::move(*bytes);
    return out;
  }
  return std::nullopt;
}

// Splits at semicolons, trims spaces and drops empty directives, so "default-src 'self';;
// script-src 'self';" with one hash H gives "default-src 'self'; script-src 'self' H". Hashes are
// appended as given, so they must already carry their quotes. A policy without script-src gains
// none.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& script_hashes) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view d = policy.substr(start, end - start);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (!d.empty()) {
      std::string directive(d);
      // The whole directive name is compared, which leaves script-src-elem untouched.
      if (d.substr(0, d.find(' ')) == "script-src") {
        for (const auto& h : script_hashes) directive += " " + h;
      }
      if (!first) out += "; ";
      out += directive;
      first = false;
    }
    start = end + 1;
  }
  return out;
}

std::string inject_policy_meta(std::string_view html, std::string_view policy) {
  std::string escaped;
  for (char c : policy) {
    if (c == '"')
      escaped += "&quot;";
    else if (c == '&')
      escaped += "&amp;";
    else
      escaped.push_back(c);
  }
  std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escaped + "\">";
  std::size_t head = html.find("<head>");
  std::string out(html);
  // Without a literal "<head>" the tag goes in front of the whole page.
  if (head == std::string_view::npos) return meta + out;
  // 6 is the length of "<head>".
  out.insert(head + 6, meta);
  return out;
}

}  // namespace zorvane::shell
