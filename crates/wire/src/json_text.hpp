#pragma once
// Small JSON helpers shared by the header and record decoders.

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vand_wire::detail {

using Json = nlohmann::ordered_json;

// Compact JSON of one value; invalid UTF-8 becomes U+FFFD instead of throwing.
inline std::string dump_compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// How a decoding message names the value it found.
inline std::string describe(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", j.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", dump_compact(j));
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", dump_compact(j));
    case Json::value_t::string:
      return fmt::format("string {}", dump_compact(j));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "value";
}

inline std::string invalid_type(const Json& j, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(j), expected);
}

inline std::string invalid_value(const Json& j, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(j), expected);
}

}  // namespace vand_wire::detail
