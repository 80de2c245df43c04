#pragma once
// The bridge speaks ordered JSON: answers and events keep the member order their
// producers wrote. Stored files use nlohmann::json, whose objects are sorted maps.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace zorvane {

using Json = nlohmann::ordered_json;

// Copies a value between the two JSON flavours (member order of the source is kept).
template <class To, class From>
To json_cast(const From& v) {
  if constexpr (std::is_same_v<To, From>) {
    return v;
  } else if (v.is_object()) {
    To out = To::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = json_cast<To>(it.value());
    return out;
  } else if (v.is_array()) {
    To out = To::array();
    for (const auto& e : v) out.push_back(json_cast<To>(e));
    return out;
  } else if (v.is_string()) {
    return v.template get<std::string>();
  } else if (v.is_boolean()) {
    return v.template get<bool>();
  } else if (v.is_number_unsigned()) {
    return v.template get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    return v.template get<std::int64_t>();
  } else if (v.is_number_float()) {
    return v.template get<double>();
  } else if (v.is_binary()) {
    return To::binary(v.get_binary());
  }
  return nullptr;
}

// How the JSON reader describes a value it did not expect:
// "invalid type: integer `5`, expected a string".
std::string json_type_mismatch(const Json& found, const char* expected);

// A 32-bit signed integer, or the JSON reader's text for anything else
// ("invalid value: integer `4294967296`, expected i32").
Result<std::int32_t> json_i32(const Json& v);

}  // namespace zorvane
