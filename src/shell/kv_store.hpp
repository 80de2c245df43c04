#pragma once
// The shell's JSON key-value store: one JSON object per file, held in memory,
// written whole on save(). Every open of the same path in a process shares one store.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace zorvane::shell {

// Renames the file to "<path>.corrupt-<seconds since the epoch>"; the new path.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

class KvStore {
 public:
  // Loads the file on the first open of `path`; a missing file gives an empty store.
  // A file that cannot be read or parsed is moved aside (logged) and the store starts empty.
  // Temporary files that an interrupted save left beside it are removed.
  static std::shared_ptr<KvStore> open(const std::filesystem::path& path);

  std::vector<std::string> keys() const;
  std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  bool remove(const std::string& key);
  nlohmann::json entries() const;  // all entries, sorted by key

  // Writes the whole store now: pretty-printed with two spaces, atomically
  // (temporary file, fsync, rename, fsync of the folder), creating the folder
  // when missing. Saves of one store run one at a time, newest snapshot last.
  Result<void> save();

  const std::filesystem::path& path() const { return path_; }

  explicit KvStore(std::filesystem::path path);

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::mutex save_mutex_;  // held across snapshot and rename
  nlohmann::json data_ = nlohmann::json::object();
};

}  // namespace zorvane::shell
