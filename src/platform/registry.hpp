#pragma once
// Our stand-in for the current user's registry: the few values the client reads.
// On Linux each value is a file that the installer writes (see FileRegistry).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::platform {

// Registry value types, with their Windows numbers.
enum RegistryType : std::uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegLink = 6,
  kRegMultiSz = 7,
  kRegResourceList = 8,
  kRegFullResourceDescriptor = 9,
  kRegResourceRequirementsList = 10,
  kRegQword = 11,
};

struct RegistryValue {
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> data;
};

// What one query of a value answers, with room for a given number of bytes.
struct RegistryQuery {
  enum class Status { Ok, MoreData, Failed };
  Status status = Status::Failed;
  RegistryValue value;     // Ok: the value's type and data
  std::size_t needed = 0;  // MoreData: the room the value needs
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Queries the value under HKEY_CURRENT_USER\<key> anew, with room for
  // `capacity` bytes of data; Failed when the key or the value is missing or
  // cannot be read.
  virtual RegistryQuery query_current_user_value(const std::string& key, const std::string& name,
                                                 std::size_t capacity) const = 0;
};

// The room of the first query of read_current_user_value.
inline constexpr std::size_t kFirstQueryCapacity = 2048;

// The whole value: queried with kFirstQueryCapacity bytes, then again with the
// room the registry asks for, until it fits; nothing on a failure (or when the
// value keeps growing past a few tries).
std::optional<RegistryValue> read_current_user_value(const Registry& registry, const std::string& key,
                                                     const std::string& name);

// Values kept as files: "Software\Zorvane\Installer" / "Language" is the file
// $XDG_CONFIG_HOME/com.zorvane.client/installer-language (XDG_CONFIG_HOME
// defaulting to ~/.config), whose bytes are the value's data as REG_SZ, i.e.
// UTF-16 little-endian text. Other keys and values do not exist.
class FileRegistry : public Registry {
 public:
  RegistryQuery query_current_user_value(const std::string& key, const std::string& name,
                                         std::size_t capacity) const override;

  // Where the installer language file lies; nothing when no home folder is known.
  static std::optional<std::filesystem::path> installer_language_file();
};

}  // namespace zorvane::platform
