#pragma once
// The language the installer recorded for the current user.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.hpp"
#include "shell/command_table.hpp"

namespace zorvane::lib {

// A registry text value as the page gets it: UTF-16LE (odd last byte ignored,
// unpaired surrogates as U+FFFD), trailing NULs removed, inner NULs of a
// REG_MULTI_SZ as line feeds, trimmed; nothing when empty or not a text type.
std::optional<std::string> decode_registry_text(std::uint32_t type, const std::vector<std::uint8_t>& data);

// "Language" of HKEY_CURRENT_USER\Software\Zorvane\Installer; never fails.
std::optional<std::string> get_installer_language(const platform::Registry& registry);

// Row `get_installer_language`, reading the given registry (the file stand-in by default).
void add_installer_language_commands(shell::CommandTable& table,
                                     std::shared_ptr<const platform::Registry> registry = nullptr);

}  // namespace zorvane::lib
