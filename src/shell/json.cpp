/*
 * Narrows a JSON number to a 32-bit integer, or fails with a text naming the value found; json_i32
 * words range errors itself and leaves other types, floats included, to json_type_mismatch.
 */
#include "shell/json.hpp"

#include <limits>

namespace zorvane {

std::string json_type_mismatch(const Json& v, const char* expected) {
  std::string found;
  switch (v.type()) {
    case Json::value_t::null:
      found = "null";
      break;
    case Json::value_t::boolean:
      found = std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      found = "integer `" + v.dump() + "`";
      break;
    case Json::value_t::number_float:
      found = "floating point `" + v.dump() + "`";
      break;
    case Json::value_t::string:
      // dump() adds quotes and escapes, so the string "5" cannot be mistaken for the integer 5.
      found = "string " + v.dump();
      break;
    case Json::value_t::array:
      found = "sequence";
      break;
    case Json::value_t::object:
      found = "map";
      break;
    default:
      found = "byte array";
  }
  return "invalid type: " + found + ", expected " + expected;
}

Result<std::int32_t> json_i32(const Json& v) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  auto out_of_range = [&] { return fail("invalid value: integer `" + v.dump() + "`, expected i32"); };
  // Must come first, since is_number_integer() is also true for unsigned values:
  // 18446744073709551615 read as int64_t would turn into -1 and pass the range check below.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(hi)) return out_of_range();
    return static_cast<std::int32_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) return out_of_range();
    return static_cast<std::int32_t>(n);
  }
  return fail(json_type_mismatch(v, "i32"));
}

}  // namespace zorvane
