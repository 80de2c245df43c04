#include "shell/json.hpp"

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

}  // namespace zorvane
