/*
 * Answers registry queries from a file and fetches whole values by asking again with more room.
 * read_current_user_value starts with kFirstQueryCapacity and repeats with the size each MoreData
 * answer names; FileRegistry reads the file anew for each query.
 */
#include "platform/registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace zorvane::platform {
namespace fs = std::filesystem;

std::optional<fs::path> FileRegistry::installer_language_file() {
  fs::path config;
  // An empty or relative XDG_CONFIG_HOME counts as unset and falls through to HOME.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute()) {
    config = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = fs::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return config / "com.zorvane.client" / "installer-language";
}

RegistryQuery FileRegistry::query_current_user_value(const std::string& key, const std::string& name,
                                                     std::size_t capacity) const {
  using Status = RegistryQuery::Status;
  // A default RegistryQuery has the status Failed, so the empty returns here all report a missing
  // value.
  if (key != "Software\\Zorvane\\Installer" || name != "Language") return {};
  auto file = installer_language_file();
  if (!file) return {};
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return {};
  std::ifstream in(*file, std::ios::binary);
  if (!in) return {};
  // One byte more than the room tells a value that does not fit.
  std::vector<std::uint8_t> data(capacity + 1);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (in.bad()) return {};
  data.resize(static_cast<std::size_t>(in.gcount()));
  if (data.size() > capacity) {
    auto size = fs::file_size(*file, ec);
    // With room for 2048 bytes, a 3000-byte file fills the 2049-byte buffer and 3000 is asked for.
    // Should the file shrink meanwhile or its size be unreadable, the answer is still at least
    // 2049, more than the capacity, so the caller tries again.
    return {Status::MoreData, {}, ec ? data.size() : std::max<std::size_t>(size, data.size())};
  }
  return {Status::Ok, {kRegSz, std::move(data)}, 0};
}

std::optional<RegistryValue> read_current_user_value(const Registry& registry, const std::string& key,
                                                     const std::string& name) {
  constexpr int kMaxQueries = 16;
  std::size_t capacity = kFirstQueryCapacity;
  for (int i = 0; i < kMaxQueries; ++i) {
    RegistryQuery answer = registry.query_current_user_value(key, name, capacity);
    switch (answer.status) {
      case RegistryQuery::Status::Ok:
        return std::move(answer.value);
      case RegistryQuery::Status::Failed:
        return std::nullopt;
      case RegistryQuery::Status::MoreData:
        if (answer.needed <= capacity) return std::nullopt;  // asks for no more room: it would never fit
        capacity = answer.needed;
        break;
    }
  }
  return std::nullopt;
}

}  // namespace zorvane::platform
