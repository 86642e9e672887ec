/*
 * Turns the protocol's records into JSON and back. Each record type that is a struct has a
 * constant table of its fields, and record() walks that table to fill the struct, calling small
 * typed readers that yield either a value or a message. The first failure ends the decoding and
 * its message goes up unchanged. Argument and path lists take one more step: to_json adds a
 * companion list when some entry is not UTF-8, and from_json applies it after record() has filled
 * the texts. Names and Counts are bare arrays and bypass the tables.
 */
#include "vand_wire/records.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "corvalent/try.hpp"
#include "vand_wire/json_text.hpp"
#include "vand_wire/raw_text.hpp"

namespace vand_wire {

namespace {

using detail::invalid_type;
using detail::invalid_value;
template <class T>
using Decoded = std::expected<T, std::string>;
using Failure = std::optional<std::string>;

// Nothing is converted: a number or boolean where a string belongs is refused.
Decoded<std::string> text(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  return std::unexpected(invalid_type(j, "a string"));
}

// Null is the written form of no value, so it differs from an empty string, which is kept as a
// value.
Decoded<std::optional<std::string>> optional_text(const Json& j) {
  if (j.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(text(j)));
}

Decoded<bool> boolean(const Json& j) {
  if (j.is_boolean()) return j.get<bool>();
  return std::unexpected(invalid_type(j, "a boolean"));
}

// Takes whole JSON numbers only, so 3.0 is an invalid type even for an integer field. A whole
// number outside Int is an invalid value instead: -1 read as u32 fails in the signed branch.
template <class Int>
Decoded<Int> integer(const Json& j, std::string_view name) {
  // This test must come first, because is_number_integer is also true for unsigned values. Read as
  // int64, a u64 such as 18446744073709551615 would turn negative and be refused.
  if (j.is_number_unsigned()) {
    auto n = j.get<std::uint64_t>();
    if (std::in_range<Int>(n)) return static_cast<Int>(n);
    return std::unexpected(invalid_value(j, name));
  }
  if (j.is_number_integer()) {
    auto n = j.get<std::int64_t>();
    if (std::in_range<Int>(n)) return static_cast<Int>(n);
    return std::unexpected(invalid_value(j, name));
  }
  return std::unexpected(invalid_type(j, name));
}

Decoded<std::vector<std::string>> texts(const Json& j) {
  if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    out.push_back(TRY(text(e)));
  }
  return out;
}

// Used when an array has more entries than its reader takes; len is the full size found, not the
// number accepted.
std::string too_long(std::size_t len) {
  return fmt::format("invalid length {}, expected fewer elements in array", len);
}

// Reads a list of two-element arrays. Order and repeated names are kept, since the result is a
// vector and not a map.
Decoded<std::vector<std::pair<std::string, std::string>>> pairs(const Json& j) {
  constexpr std::string_view kTuple = "a tuple of size 2";
  if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_array()) return std::unexpected(invalid_type(e, kTuple));
    std::array<std::string, 2> both;
    for (std::size_t i = 0; i < 2; ++i) {
      // Here i equals the size of the short entry, so ["A"] reports invalid length 1.
      if (i >= e.size())
        return std::unexpected(fmt::format("invalid length {}, expected {}", i, kTuple));
      both[i] = TRY(text(e[i]));
    }
    if (e.size() > 2) return std::unexpected(too_long(e.size()));
    out.emplace_back(std::move(both[0]), std::move(both[1]));
  }
  return out;
}

// How a field may be left out: never; when read from an object (an optional
// value, none then); or in both forms (the record's default value).
enum class Presence { Required, Optional, Default };

// One row of a record's table. The setter is a plain function pointer, which a lambda without
// captures converts to, so the tables can be constexpr. It returns none on success and the message
// on failure.
template <class T>
struct Field {
  std::string_view name;
  Presence presence;
  Failure (*set)(T&, const Json&);
};

// Joins a typed reader to a struct member. On failure dst keeps its earlier value and the reader's
// message is passed on.
template <class V, class Dst>
Failure assign(Decoded<V> v, Dst& dst) {
  if (!v) return std::move(v.error());
  dst = std::move(*v);
  return std::nullopt;
}

// Reads a record from an object by key or from an array in field order.
template <class T, std::size_t N>
Decoded<T> record(const Json& j, std::string_view name, const std::array<Field<T>, N>& fields) {
  // Value initialization supplies the defaults, so a field that is left out keeps what the struct
  // declares for it.
  T out{};
  if (j.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = j.begin(); it != j.end(); ++it) {
      for (std::size_t i = 0; i < N; ++i) {
        if (it.key() != fields[i].name) continue;
        // Values are checked in the order the object holds them, before any check for missing
        // fields. So {"cwd":1} read as GitParams reports the bad type of cwd, not the missing
        // args.
        if (auto failed = fields[i].set(out, it.value()))
          return std::unexpected(std::move(*failed));
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      // Optional and Default fields are treated alike here; the two differ only in the array form
      // below.
      if (!seen[i] && fields[i].presence == Presence::Required) {
        return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
      }
    }
    return out;
  }
  if (j.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i < j.size()) {
        // An array element has no name, so its position in the table alone decides which field it
        // fills.
        if (auto failed = fields[i].set(out, j[i])) return std::unexpected(std::move(*failed));
      } else if (fields[i].presence != Presence::Default) {
        // Only Default fields may be absent from an array. Five elements for Hello give "invalid
        // length 5, expected struct Hello with 6 elements", although git may be left out of an
        // object.
        return std::unexpected(
            fmt::format("invalid length {}, expected struct {} with {} element{}", i, name, N,
                        N == 1 ? "" : "s"));
      }
    }
    // Unlike an unknown key in an object, an extra array element is refused.
    if (j.size() > N) return std::unexpected(too_long(j.size()));
    return out;
  }
  return std::unexpected(invalid_type(j, fmt::format("struct {}", name)));
}

// A Default field may be absent but not null: "recursive": null reaches boolean() and is an
// invalid type.
constexpr auto kPathFields = std::array<Field<PathParams>, 2>{{
    {"path", Presence::Required,
     [](PathParams& r, const Json& v) { return assign(text(v), r.path); }},
    {"recursive", Presence::Default,
     [](PathParams& r, const Json& v) { return assign(boolean(v), r.recursive); }},
}};

// In the array form env may be dropped because it is the last row; a Default row placed earlier
// could not be skipped without shifting the fields after it.
constexpr auto kGitFields = std::array<Field<GitParams>, 3>{{
    {"cwd", Presence::Required, [](GitParams& r, const Json& v) { return assign(text(v), r.cwd); }},
    {"args", Presence::Required,
     [](GitParams& r, const Json& v) { return assign(texts(v), r.args); }},
    {"env", Presence::Default, [](GitParams& r, const Json& v) { return assign(pairs(v), r.env); }},
}};

// The row order is the order of the array form and is independent of the struct's member order.
// Swapping cwd and program would pass every type check yet exchange their values.
constexpr auto kExecFields = std::array<Field<ExecParams>, 3>{{
    {"cwd", Presence::Required,
     [](ExecParams& r, const Json& v) { return assign(text(v), r.cwd); }},
    {"program", Presence::Required,
     [](ExecParams& r, const Json& v) { return assign(text(v), r.program); }},
    {"args", Presence::Required,
     [](ExecParams& r, const Json& v) { return assign(texts(v), r.args); }},
}};

constexpr auto kCountFields = std::array<Field<CountParams>, 1>{{
    {"paths", Presence::Required,
     [](CountParams& r, const Json& v) { return assign(texts(v), r.paths); }},
}};

// The protocol number must be sent: its default in the struct does not stand in for a missing key.
constexpr auto kHelloFields = std::array<Field<Hello>, 6>{{
    {"version", Presence::Required,
     [](Hello& r, const Json& v) { return assign(text(v), r.version); }},
    {"protocol", Presence::Required,
     [](Hello& r, const Json& v) { return assign(integer<std::uint32_t>(v, "u32"), r.protocol); }},
    {"os", Presence::Required, [](Hello& r, const Json& v) { return assign(text(v), r.os); }},
    {"arch", Presence::Required, [](Hello& r, const Json& v) { return assign(text(v), r.arch); }},
    {"home", Presence::Required, [](Hello& r, const Json& v) { return assign(text(v), r.home); }},
    {"git", Presence::Optional,
     [](Hello& r, const Json& v) { return assign(optional_text(v), r.git); }},
}};

// The key stderr fills stderr_text, so the name on the wire and the member name differ.
constexpr auto kExitFields = std::array<Field<Exit>, 2>{{
    {"code", Presence::Required,
     [](Exit& r, const Json& v) { return assign(integer<std::int32_t>(v, "i32"), r.code); }},
    {"stderr", Presence::Required,
     [](Exit& r, const Json& v) { return assign(text(v), r.stderr_text); }},
}};

// A Stat must carry all three keys, also when exists is false.
constexpr auto kStatFields = std::array<Field<Stat>, 3>{{
    {"exists", Presence::Required,
     [](Stat& r, const Json& v) { return assign(boolean(v), r.exists); }},
    {"is_dir", Presence::Required,
     [](Stat& r, const Json& v) { return assign(boolean(v), r.is_dir); }},
    {"len", Presence::Required,
     [](Stat& r, const Json& v) { return assign(integer<std::uint64_t>(v, "u64"), r.len); }},
}};

constexpr auto kChangedFields = std::array<Field<Changed>, 1>{{
    {"path", Presence::Required, [](Changed& r, const Json& v) { return assign(text(v), r.path); }},
}};

// Lists whose entries may not be UTF-8 carry a companion list of their bytes.
void with_raw(Json& j, const char* key, const std::vector<std::string>& texts) {
  // The key is added only when some entry needs it, so a list of valid UTF-8 gains no extra field.
  if (auto companions = raw_companions(texts)) j[key] = std::move(*companions);
}

std::optional<std::string> take_raw(std::vector<std::string>& texts, const Json& j,
                                    const char* key) {
  // Only an object can name a companion; for the array form the texts stay as they were read.
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  // A missing or null companion means that the texts are already exact.
  if (it == j.end() || it->is_null()) return std::nullopt;
  return restore_raw(texts, *it);
}

}  // namespace

Json to_json(const PathParams& r) {
  return Json{{"path", r.path}, {"recursive", r.recursive}};
}

// Each variable is written as a two-element array, the form pairs() reads back, so order and
// repeated names survive. Json::array makes it plain that a name and its value are a list and not
// an object.
Json to_json(const GitParams& r) {
  Json env = Json::array();
  for (const auto& [name, value] : r.env) env.push_back(Json::array({name, value}));
  Json j{{"cwd", r.cwd}, {"args", r.args}, {"env", std::move(env)}};
  with_raw(j, "argsRaw", r.args);
  return j;
}

Json to_json(const ExecParams& r) {
  Json j{{"program", r.program}, {"args", r.args}, {"cwd", r.cwd}};
  with_raw(j, "argsRaw", r.args);
  return j;
}

Json to_json(const CountParams& r) {
  Json j{{"paths", r.paths}};
  with_raw(j, "pathsRaw", r.paths);
  return j;
}

// The git key is written even when there is no value, as null, which optional_text reads back as
// none.
Json to_json(const Hello& r) {
  return Json{{"version", r.version},
              {"os", r.os},
              {"arch", r.arch},
              {"home", r.home},
              {"git", r.git ? Json(*r.git) : Json(nullptr)},
              {"protocol", r.protocol}};
}

Json to_json(const Exit& r) {
  return Json{{"code", r.code}, {"stderr", r.stderr_text}};
}

Json to_json(const Stat& r) {
  return Json{{"exists", r.exists}, {"is_dir", r.is_dir}, {"len", r.len}};
}

Json to_json(const Changed& r) {
  return Json{{"path", r.path}};
}

Json to_json(const Names& r) {
  Json out = Json::array();
  for (const auto& n : r) out.push_back(n);
  return out;
}

// Null keeps the place of an entry without a count, so positions still line up; it is distinct
// from a count of 0.
Json to_json(const Counts& r) {
  Json out = Json::array();
  for (const auto& c : r) out.push_back(c ? Json(*c) : Json(nullptr));
  return out;
}

template <>
std::expected<PathParams, std::string> from_json<PathParams>(const Json& j) {
  return record(j, "PathParams", kPathFields);
}
template <>
std::expected<GitParams, std::string> from_json<GitParams>(const Json& j) {
  // The record comes first because restore_raw needs args at its full length to compare with the
  // companion. A bad companion fails the whole decoding, so partly restored args are not returned.
  auto r = record(j, "GitParams", kGitFields);
  if (r) {
    if (auto bad = take_raw(r->args, j, "argsRaw")) return std::unexpected(std::move(*bad));
  }
  return r;
}
template <>
std::expected<ExecParams, std::string> from_json<ExecParams>(const Json& j) {
  auto r = record(j, "ExecParams", kExecFields);
  if (r) {
    if (auto bad = take_raw(r->args, j, "argsRaw")) return std::unexpected(std::move(*bad));
  }
  return r;
}
template <>
std::expected<CountParams, std::string> from_json<CountParams>(const Json& j) {
  auto r = record(j, "CountParams", kCountFields);
  if (r) {
    // Each path that has a companion entry is replaced by its exact bytes; the others keep their
    // text.
    if (auto bad = take_raw(r->paths, j, "pathsRaw")) return std::unexpected(std::move(*bad));
  }
  return r;
}
template <>
std::expected<Hello, std::string> from_json<Hello>(const Json& j) {
  return record(j, "Hello", kHelloFields);
}
template <>
std::expected<Exit, std::string> from_json<Exit>(const Json& j) {
  return record(j, "Exit", kExitFields);
}
template <>
std::expected<Stat, std::string> from_json<Stat>(const Json& j) {
  return record(j, "Stat", kStatFields);
}
template <>
std::expected<Changed, std::string> from_json<Changed>(const Json& j) {
  return record(j, "Changed", kChangedFields);
}

template <>
std::expected<Names, std::string> from_json<Names>(const Json& j) {
  // One entry that is not a string refuses the whole list.
  return texts(j);
}

template <>
std::expected<Counts, std::string> from_json<Counts>(const Json& j) {
  if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
  Counts out;
  out.reserve(j.size());
  for (const auto& e : j) {
    // Null must be caught before integer(), which would refuse it as an invalid type. So
    // [3,null,0] gives 3, none, 0.
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    out.emplace_back(TRY(integer<std::uint32_t>(e, "u32")));
  }
  return out;
}

}  // namespace vand_wire
