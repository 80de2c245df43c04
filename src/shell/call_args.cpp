#include "shell/call_args.hpp"

namespace zorvane::shell {
namespace {

// Thrown from the parser's callback: stops parsing at the first level too deep.
struct TooDeep {};

}  // namespace

Result<Json> decode_call_args(std::string_view text) {
  auto depth_check = [](int depth, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      // The callback sees the depth before the new level is entered.
      if (static_cast<std::size_t>(depth) >= kMaxArgsDepth) throw TooDeep{};
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), depth_check);
  } catch (const TooDeep&) {
    return fail("the arguments are nested deeper than " + std::to_string(kMaxArgsDepth) + " levels");
  } catch (const Json::exception& e) {
    // JavaScript strings may hold unpaired surrogates; JSON text cannot.
    if (std::string_view(e.what()).find("surrogate") != std::string_view::npos) {
      return fail("a text holds a lone UTF-16 surrogate");
    }
    return fail("the arguments are not JSON text");
  }
}

std::string refused_args_text(const std::string& command, const std::string& reason) {
  return "invalid args for command `" + command + "`: " + reason;
}

}  // namespace zorvane::shell
