#pragma once
// The pieces every argument reader is made of: plain values, lists,
// enumerations and records given as objects or as arrays of member values.

#include <fmt/format.h>

#include <array>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalent/desktop/commands/forms.hpp"
#include "corvalent/try.hpp"
#include "vand_wire/json_text.hpp"

namespace corvalent::commands::detail {

using vand_wire::detail::describe;
using vand_wire::detail::invalid_type;
using vand_wire::detail::invalid_value;

// Workspace rule kinds by their names on the wire, in the enumeration's order.
inline constexpr std::array<std::string_view, 4> kRuleKindNames = {"folder", "remote", "host",
                                                                   "tag"};
inline constexpr std::array<rules::RuleKind, 4> kRuleKinds = {
    rules::RuleKind::Folder, rules::RuleKind::Remote, rules::RuleKind::Host, rules::RuleKind::Tag};

inline Read<std::string> read_string(const Json& j) {
  if (!j.is_string()) return std::unexpected(invalid_type(j, "a string"));
  return j.get<std::string>();
}

inline Read<bool> read_bool(const Json& j) {
  if (!j.is_boolean()) return std::unexpected(invalid_type(j, "a boolean"));
  return j.get<bool>();
}

// `null` reads as none, anything else by `inner`.
template <class F>
auto read_optional(const Json& j, F inner)
    -> Read<std::optional<typename decltype(inner(j))::value_type>> {
  using T = typename decltype(inner(j))::value_type;
  if (j.is_null()) return std::optional<T>();
  return std::optional<T>(TRY(inner(j)));
}

inline Read<std::optional<std::string>> read_optional_string(const Json& j) {
  return read_optional(j, read_string);
}

template <class F>
auto read_list(const Json& j, F element)
    -> Read<std::vector<typename decltype(element(j))::value_type>> {
  using T = typename decltype(element(j))::value_type;
  if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
  std::vector<T> out;
  out.reserve(j.size());
  for (const auto& e : j) out.push_back(TRY(element(e)));
  return out;
}

inline Read<std::vector<std::string>> read_strings(const Json& j) {
  return read_list(j, read_string);
}

// An integer of type T, named `what` ("u32", "i64", ...) in refusals.
template <class T>
Read<T> read_integer(const Json& j, std::string_view what) {
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value(j, what));
    }
    return static_cast<T>(v);
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return std::unexpected(invalid_value(j, what));
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
        return std::unexpected(invalid_value(j, what));
      }
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        return std::unexpected(invalid_value(j, what));
      }
    }
    return static_cast<T>(v);
  }
  return std::unexpected(invalid_type(j, what));
}

// "expected one of `a`, `b`, `c`" and its shorter forms.
inline std::string expected_one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("expected `{}`", names[0]);
  if (names.size() == 2) return fmt::format("expected `{}` or `{}`", names[0], names[1]);
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// The name of an enumeration's value, given as a string or as an object whose
// only member is named by it and holds null.
inline Read<std::string_view> read_variant_name(const Json& j) {
  if (j.is_string()) return std::string_view(j.get_ref<const std::string&>());
  if (!j.is_object()) return std::unexpected(invalid_type(j, "string or map"));
  if (j.size() != 1) return std::unexpected(invalid_value(j, "map with a single key"));
  auto it = j.begin();
  if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit variant"));
  return std::string_view(it.key());
}

inline std::string unknown_variant(std::string_view given,
                                   std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, {}", given, expected_one_of(names));
}

// An enumeration by its names (see read_variant_name); `names[i]` is
// `values[i]`'s.
template <class E>
Read<E> read_enum(const Json& j, std::span<const std::string_view> names,
                  std::span<const E> values) {
  const std::string_view given = TRY(read_variant_name(j));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == given) return values[i];
  }
  return std::unexpected(unknown_variant(given, names));
}

// An enumeration whose texts the library reads with `parse` and writes with
// its to_string; `values` lists every value, in the order a refusal names them.
template <class E>
Read<E> read_enum(const Json& j, std::optional<E> (*parse)(std::string_view),
                  std::span<const E> values) {
  const std::string_view given = TRY(read_variant_name(j));
  if (auto v = parse(given)) return *v;
  std::vector<std::string_view> names;
  names.reserve(values.size());
  for (E v : values) names.push_back(to_string(v));
  return std::unexpected(unknown_variant(given, names));
}

// One member of a record: its name, whether it must be given, and how its
// value is read into the record.
template <class R>
struct Field {
  std::string_view name;
  bool required = false;
  std::function<std::optional<std::string>(const Json&, R&)> read;
};

template <class R, class M, class F>
Field<R> field(std::string_view name, bool required, M R::*member, F reader) {
  return Field<R>{name, required,
                  [member, reader](const Json& j, R& r) -> std::optional<std::string> {
                    auto v = reader(j);
                    if (!v) return std::move(v.error());
                    r.*member = std::move(*v);
                    return std::nullopt;
                  }};
}

// Reads a record from an object (members by name, unknown ones skipped) or
// from an array of member values in table order. `early_stop` lets an array
// end before the last member, the rest keeping their defaults from `init`.
template <class R>
Read<R> read_record(const Json& j, std::string_view description,
                    const std::vector<Field<R>>& fields, bool early_stop, R init = {}) {
  R r = std::move(init);
  if (j.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = j.begin(); it != j.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != it.key()) continue;
        if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", fields[i].name));
        seen[i] = true;
        if (auto reason = fields[i].read(it.value(), r)) return std::unexpected(std::move(*reason));
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required) {
        return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
      }
    }
    return r;
  }
  if (j.is_array()) {
    std::size_t n = j.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= n) {
        if (early_stop) break;
        return std::unexpected(fmt::format("invalid length {}, expected {} with {} element{}", n,
                                           description, fields.size(),
                                           fields.size() == 1 ? "" : "s"));
      }
      if (auto reason = fields[i].read(j[i], r)) return std::unexpected(std::move(*reason));
    }
    if (n > fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", n));
    }
    return r;
  }
  return std::unexpected(invalid_type(j, description));
}

}  // namespace corvalent::commands::detail
