#pragma once
// Data records carried in frame headers. Readers match keys by name, accept
// any order and ignore unknown keys. to_json gives the keys in field order;
// encode_header writes every object inside "data" with its keys sorted.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vand_wire {

using Json = nlohmann::ordered_json;

// The protocol number both ends speak; "hello" reports the agent's.
inline constexpr std::uint32_t kProtocol = 1;

// Method names of requests, and of the one push ("changed").
namespace method {
inline constexpr std::string_view kHello = "hello";
inline constexpr std::string_view kGit = "git";
inline constexpr std::string_view kExec = "exec";
inline constexpr std::string_view kStat = "fs.stat";
inline constexpr std::string_view kRead = "fs.read";
inline constexpr std::string_view kWrite = "fs.write";
inline constexpr std::string_view kReadDir = "fs.readdir";
inline constexpr std::string_view kMkdirP = "fs.mkdirp";
inline constexpr std::string_view kRemove = "fs.remove";
inline constexpr std::string_view kCanonicalize = "fs.canonicalize";
inline constexpr std::string_view kCountLines = "fs.countlines";
inline constexpr std::string_view kWatch = "watch";
inline constexpr std::string_view kUnwatch = "unwatch";
inline constexpr std::string_view kChanged = "changed";
}  // namespace method

struct PathParams {
  std::string path;
  bool recursive = false;
  bool operator==(const PathParams&) const = default;
};
struct GitParams {
  std::string cwd;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool operator==(const GitParams&) const = default;
};
struct ExecParams {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const ExecParams&) const = default;
};
struct CountParams {
  std::vector<std::string> paths;
  bool operator==(const CountParams&) const = default;
};
struct Hello {
  std::string version;
  std::string os;
  std::string arch;
  std::string home;
  std::optional<std::string> git;
  std::uint32_t protocol = kProtocol;
  bool operator==(const Hello&) const = default;
};
struct Exit {
  std::int32_t code = -1;
  std::string stderr_text;  // key "stderr"
  bool operator==(const Exit&) const = default;
};
struct Stat {
  bool exists = false;
  bool is_dir = false;
  std::uint64_t len = 0;
  bool operator==(const Stat&) const = default;
};
struct Changed {
  std::string path;
  bool operator==(const Changed&) const = default;
};
// Result data of "fs.readdir" and "fs.countlines".
using Names = std::vector<std::string>;
using Counts = std::vector<std::optional<std::uint32_t>>;

Json to_json(const PathParams&);
Json to_json(const GitParams&);
Json to_json(const ExecParams&);
Json to_json(const CountParams&);
Json to_json(const Hello&);
Json to_json(const Exit&);
Json to_json(const Stat&);
Json to_json(const Changed&);
Json to_json(const Names&);
Json to_json(const Counts&);

// Decoding; the error is the JSON reader's message (for "bad params: {}").
// A record is read from an object by key (unknown keys ignored) or from an
// array holding its fields in record order.
template <class T>
std::expected<T, std::string> from_json(const Json& j);

template <>
std::expected<PathParams, std::string> from_json<PathParams>(const Json&);
template <>
std::expected<GitParams, std::string> from_json<GitParams>(const Json&);
template <>
std::expected<ExecParams, std::string> from_json<ExecParams>(const Json&);
template <>
std::expected<CountParams, std::string> from_json<CountParams>(const Json&);
template <>
std::expected<Hello, std::string> from_json<Hello>(const Json&);
template <>
std::expected<Exit, std::string> from_json<Exit>(const Json&);
template <>
std::expected<Stat, std::string> from_json<Stat>(const Json&);
template <>
std::expected<Changed, std::string> from_json<Changed>(const Json&);
template <>
std::expected<Names, std::string> from_json<Names>(const Json&);
template <>
std::expected<Counts, std::string> from_json<Counts>(const Json&);

}  // namespace vand_wire
