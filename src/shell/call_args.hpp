#pragma once
// The arguments of one page call, as the bridge hands them over: JSON text.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/json.hpp"

namespace zorvane::shell {

// Deeper arguments are refused: copying and writing JSON recurse once per level.
inline constexpr std::size_t kMaxArgsDepth = 128;

// The arguments as JSON, or the reason they were refused: a lone UTF-16
// surrogate in a text, nesting deeper than kMaxArgsDepth, or text that is not JSON.
Result<Json> decode_call_args(std::string_view text);

// The shell's answer to a call whose arguments could not be decoded.
std::string refused_args_text(const std::string& command, const std::string& reason);

}  // namespace zorvane::shell
