#pragma once
// The one strict JSON reader of both programs: one value with white space
// around it and nothing after it, nesting at most kMaxJsonDepth deep, and a
// repeated member name refused where the caller says so.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vand_wire {

// Deepest nesting accepted, the outermost array or object included.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonRefusal {
  // Syntax: not JSON; EndedEarly: the text stopped inside a value.
  enum class Why { Syntax, EndedEarly, Repeated, TooDeep };
  Why why = Why::Syntax;
  // The parser's message, "duplicate field `{name}`" or "recursion limit exceeded".
  std::string text;
};

// Whether a member name given twice in one object refuses the text; `depth`
// is that object's (1 for the outermost). A repeat that is not refused keeps
// the last value.
using RefusesRepeat = bool (*)(std::size_t depth, std::string_view name);

// Every repeated member name is refused.
inline bool refuse_every_repeat(std::size_t, std::string_view) {
  return true;
}

template <class J>
std::expected<J, JsonRefusal> read_strict_json(std::string_view text, RefusesRepeat refuses);

extern template std::expected<nlohmann::json, JsonRefusal> read_strict_json(std::string_view,
                                                                            RefusesRepeat);
extern template std::expected<nlohmann::ordered_json, JsonRefusal> read_strict_json(
    std::string_view, RefusesRepeat);

}  // namespace vand_wire
