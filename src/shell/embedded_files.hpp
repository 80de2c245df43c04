#pragma once
// The page's files compiled into the executable, brotli-compressed under their
// URL paths, with the script hashes the security policy adds for every page.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::shell {

struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t stored_size;
  std::size_t unpacked_size;
};

struct ServedFile {
  std::string key;  // the file that answered, after the fallbacks
  std::string content_type;
  std::string bytes;
};

class EmbeddedFiles {
 public:
  EmbeddedFiles(const EmbeddedFile* files, std::size_t count, const char* const* page_hashes, std::size_t hash_count);

  // Unpacked bytes of one key, or nothing when absent or corrupt.
  std::optional<std::string> get(std::string_view key) const;
  // Hashes for every page, then the page's own (none for any of ours).
  std::vector<std::string> hashes_for(std::string_view key) const;
  // Serves a request path with the fallbacks: exact, ".html", "/index.html", "index.html".
  std::optional<ServedFile> serve(std::string_view url_path) const;

  static std::string content_type_for(std::string_view key, std::string_view bytes);

 private:
  const EmbeddedFile* find(std::string_view key) const;
  const EmbeddedFile* files_;
  std::size_t count_;
  std::vector<std::string> page_hashes_;
};

// The table generated from the page build (linked from zorvane_assets).
EmbeddedFiles compiled_embedded_files();

// Adds the script hashes to script-src of `policy`.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& script_hashes);
// Puts the policy into the page as a <meta http-equiv> right after <head>: the
// scheme handler cannot send response headers.
std::string inject_policy_meta(std::string_view html, std::string_view policy);

}  // namespace zorvane::shell
