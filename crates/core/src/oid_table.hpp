#pragma once
// An open-addressing table from object names to row numbers. It stores only
// row numbers; the names stay in the caller's rows and are read through a
// key function, so the table costs a few bytes per row and stays valid when
// its owner is copied or moved together with the rows.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace corvalent::detail {

inline constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

// Fills `slots` so that key(i) maps to i for every i below n; a repeated key
// keeps the later row.
template <class Key>
void build_oid_table(std::vector<std::uint32_t>& slots, std::size_t n, Key&& key) {
  std::size_t cap = 16;
  while (cap < n * 2) cap *= 2;
  slots.assign(cap, kNoRow);
  const std::size_t mask = cap - 1;
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view k = key(i);
    std::size_t s = std::hash<std::string_view>{}(k)&mask;
    while (slots[s] != kNoRow && key(slots[s]) != k) s = (s + 1) & mask;
    slots[s] = static_cast<std::uint32_t>(i);
  }
}

template <class Key>
std::optional<std::uint32_t> find_in_oid_table(const std::vector<std::uint32_t>& slots,
                                               std::string_view k, Key&& key) {
  if (slots.empty()) return std::nullopt;
  const std::size_t mask = slots.size() - 1;
  std::size_t s = std::hash<std::string_view>{}(k)&mask;
  while (slots[s] != kNoRow) {
    if (key(slots[s]) == k) return slots[s];
    s = (s + 1) & mask;
  }
  return std::nullopt;
}

}  // namespace corvalent::detail
