#pragma once
// An open-addressing table from object names to row numbers. It stores only
// row numbers (with a few bits of each name's hash, so that most probes never
// touch a name); the names stay in the caller's rows and are read through a
// key function. It costs 8 bytes per slot and stays valid when its owner is
// copied or moved together with the rows.

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace corvalent::detail {

inline constexpr std::uint64_t kEmptySlot = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

// Object names are hash output already: mixing their first 16 bytes is
// enough and much cheaper than hashing all of them.
inline std::uint64_t oid_hash(std::string_view k) {
  if (k.size() < 16) return std::hash<std::string_view>{}(k);
  std::uint64_t a, b;
  std::memcpy(&a, k.data(), 8);
  std::memcpy(&b, k.data() + 8, 8);
  std::uint64_t h = a * 0x9E3779B97F4A7C15ULL ^ (b + k.size()) * 0xC2B2AE3D27D4EB4FULL;
  return h ^ (h >> 31);
}

// A slot holds the upper half of its name's hash, which also places it, and
// the row number; so growing never reads a name again.
inline std::uint64_t slot_of(std::uint64_t hash, std::uint32_t row) {
  return (hash >> 32) << 32 | row;
}
inline std::size_t place(std::uint64_t hash_or_slot, std::size_t mask) {
  return static_cast<std::size_t>(hash_or_slot >> 32) & mask;
}

// Fills `slots` so that key(i) maps to i for every i below n; a repeated key
// keeps the later row. True when some key was repeated.
template <class Key>
bool build_oid_table(std::vector<std::uint64_t>& slots, std::size_t n, Key&& key) {
  std::size_t cap = 16;
  while (cap < n * 2) cap *= 2;
  slots.assign(cap, kEmptySlot);
  const std::size_t mask = cap - 1;
  bool repeated = false;
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view k = key(i);
    const std::uint64_t h = oid_hash(k);
    std::size_t s = place(h, mask);
    while (slots[s] != kEmptySlot) {
      if (slots[s] >> 32 == h >> 32 && key(std::uint32_t(slots[s])) == k) {
        repeated = true;
        break;
      }
      s = (s + 1) & mask;
    }
    slots[s] = slot_of(h, static_cast<std::uint32_t>(i));
  }
  return repeated;
}

// Adds row i (its key read through key) to a table that grows as needed;
// `count` is the number of rows the table holds. True when the key was
// already present (the new row replaces the old one).
template <class Key>
bool insert_into_oid_table(std::vector<std::uint64_t>& slots, std::size_t& count, std::uint32_t i,
                           Key&& key) {
  if ((count + 1) * 2 > slots.size()) {
    std::vector<std::uint64_t> old = std::move(slots);
    slots.assign(old.empty() ? 1024 : old.size() * 2, kEmptySlot);
    const std::size_t mask = slots.size() - 1;
    for (std::uint64_t v : old) {
      if (v == kEmptySlot) continue;
      std::size_t s = place(v, mask);
      while (slots[s] != kEmptySlot) s = (s + 1) & mask;
      slots[s] = v;
    }
  }
  const std::size_t mask = slots.size() - 1;
  std::string_view k = key(i);
  const std::uint64_t h = oid_hash(k);
  std::size_t s = place(h, mask);
  while (slots[s] != kEmptySlot) {
    if (slots[s] >> 32 == h >> 32 && key(std::uint32_t(slots[s])) == k) {
      slots[s] = slot_of(h, i);
      return true;
    }
    s = (s + 1) & mask;
  }
  slots[s] = slot_of(h, i);
  ++count;
  return false;
}

template <class Key>
std::optional<std::uint32_t> find_in_oid_table(const std::vector<std::uint64_t>& slots,
                                               std::string_view k, Key&& key) {
  if (slots.empty()) return std::nullopt;
  const std::size_t mask = slots.size() - 1;
  const std::uint64_t h = oid_hash(k);
  std::size_t s = place(h, mask);
  while (slots[s] != kEmptySlot) {
    if (slots[s] >> 32 == h >> 32 && key(std::uint32_t(slots[s])) == k) {
      return std::uint32_t(slots[s]);
    }
    s = (s + 1) & mask;
  }
  return std::nullopt;
}

}  // namespace corvalent::detail
