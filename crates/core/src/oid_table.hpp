#pragma once
// An open-addressing table from object names to row numbers. It stores only
// row numbers; the names stay in the caller's rows and are read through a
// key function, so the table costs a few bytes per row.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace corvalent::detail {

class OidTable {
 public:
  // Maps key(i) to i for every i below n; a repeated key keeps the later row.
  template <class Key>
  void build(std::size_t n, Key&& key) {
    std::size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    slots_.assign(cap, kEmpty);
    mask_ = cap - 1;
    for (std::size_t i = 0; i < n; ++i) {
      std::string_view k = key(i);
      std::size_t s = std::hash<std::string_view>{}(k)&mask_;
      while (slots_[s] != kEmpty && key(slots_[s]) != k) s = (s + 1) & mask_;
      slots_[s] = static_cast<std::uint32_t>(i);
    }
  }

  template <class Key>
  std::optional<std::uint32_t> find(std::string_view k, Key&& key) const {
    if (slots_.empty()) return std::nullopt;
    std::size_t s = std::hash<std::string_view>{}(k)&mask_;
    while (slots_[s] != kEmpty) {
      if (key(slots_[s]) == k) return slots_[s];
      s = (s + 1) & mask_;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace corvalent::detail
