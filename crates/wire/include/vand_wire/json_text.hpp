#pragma once
// Small JSON helpers shared by the decoders of both programs: the texts by
// which a refusal names the value it found.

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vand_wire::detail {

using Json = nlohmann::ordered_json;

// Compact JSON of one value; invalid UTF-8 becomes U+FFFD instead of throwing.
inline std::string dump_compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// How a decoding message names the value it found (either kind of JSON
// value: ordered or sorted objects).
template <class J>
std::string describe(const J& j) {
  switch (j.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
      return "null";
    case J::value_t::boolean:
      return fmt::format("boolean `{}`", j.template get<bool>());
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
      return fmt::format("integer `{}`", j.dump(-1, ' ', false, J::error_handler_t::replace));
    case J::value_t::number_float:
      return fmt::format("floating point `{}`",
                         j.dump(-1, ' ', false, J::error_handler_t::replace));
    case J::value_t::string:
      return fmt::format("string {}", j.dump(-1, ' ', false, J::error_handler_t::replace));
    case J::value_t::array:
      return "sequence";
    case J::value_t::object:
      return "map";
    case J::value_t::binary:
      return "byte array";
  }
  return "value";
}

template <class J>
std::string invalid_type(const J& j, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(j), expected);
}

template <class J>
std::string invalid_value(const J& j, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(j), expected);
}

}  // namespace vand_wire::detail
