/*
 * Reads hotkey binds from JSON strictly, taking each one as an object or as a positional array.
 * Both forms go through set_field, which checks the type of a value and stores it by field index.
 * The first fault ends the whole parse, so callers never get a partial list.
 */
#include "keys/hotkey_bind.hpp"

#include <array>
#include <string_view>

namespace zorvane::keys {

namespace {

// The order is the array form's layout and must match the indexes in set_field's switch.
constexpr std::array<std::string_view, 5> kFields = {"action", "vk", "ctrl", "shift", "alt"};

// Sets field `index` of `b` from `v`.
Result<void> set_field(HotkeyBind& b, std::size_t index, const Json& v) {
  switch (index) {
    case 0:
      if (!v.is_string()) return fail(json_type_mismatch(v, "a string"));
      b.action = v.get<std::string>();
      return {};
    case 1: {
      auto n = json_i32(v);
      if (!n) return fail(n.error());
      b.vk = *n;
      return {};
    }
    default: {
      if (!v.is_boolean()) return fail(json_type_mismatch(v, "a boolean"));
      // The default case serves indexes 2 to 4, the three modifier flags.
      bool& flag = index == 2 ? b.ctrl : index == 3 ? b.shift : b.alt;
      flag = v.get<bool>();
      return {};
    }
  }
}

Result<HotkeyBind> parse_one(const Json& v) {
  HotkeyBind b;
  if (v.is_array()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      // Elements are set before the length is known to be short: with two good values this fails
      // at i = 2 as "invalid length 2", but a wrong type among them is reported first.
      if (i >= v.size())
        return fail("invalid length " + std::to_string(i) + ", expected struct HotkeyBind with 5 elements");
      if (auto r = set_field(b, i, v[i]); !r) return fail(r.error());
    }
    if (v.size() > kFields.size())
      return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return b;
  }
  if (!v.is_object()) return fail(json_type_mismatch(v, "struct HotkeyBind"));
  std::array<bool, kFields.size()> seen{};
  // Members in the order they came, as the reader meets them; other keys are ignored.
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (it.key() != kFields[i]) continue;
      seen[i] = true;
      if (auto r = set_field(b, i, it.value()); !r) return fail(r.error());
    }
  }
  // Of several missing fields, the first in kFields order is named.
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i]) return fail("missing field `" + std::string(kFields[i]) + "`");
  return b;
}

}  // namespace

Result<std::vector<HotkeyBind>> parse_hotkey_binds(const Json& binds) {
  if (!binds.is_array()) return fail(json_type_mismatch(binds, "a sequence"));
  std::vector<HotkeyBind> out;
  out.reserve(binds.size());
  // An empty array is valid and gives an empty list.
  for (const Json& v : binds) {
    auto b = parse_one(v);
    if (!b) return fail(b.error());
    out.push_back(std::move(*b));
  }
  return out;
}

}  // namespace zorvane::keys
