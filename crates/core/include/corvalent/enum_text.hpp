#pragma once
// An enum's texts as one table: each value beside the text the page and the
// stored files use, read both ways.

#include <optional>
#include <string_view>

namespace corvalent {

template <class E>
struct EnumText {
  E value;
  std::string_view text;
};

// The text of `value`; `fallback` for a value the table does not list.
template <class E, std::size_t N>
constexpr std::string_view text_of(const EnumText<E> (&table)[N], E value,
                                   std::string_view fallback) {
  for (const auto& row : table) {
    if (row.value == value) return row.text;
  }
  return fallback;
}

// The value whose text is exactly `text`; none for any other text.
template <class E, std::size_t N>
constexpr std::optional<E> value_of(const EnumText<E> (&table)[N], std::string_view text) {
  for (const auto& row : table) {
    if (row.text == text) return row.value;
  }
  return std::nullopt;
}

}  // namespace corvalent
