#pragma once
// Data records carried in frame headers. Readers match keys by name, accept
// any order and ignore unknown keys; writers emit the keys in the order shown.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vand_wire {

using Json = nlohmann::ordered_json;

struct PathParams {
  std::string path;
  bool recursive = false;
};
struct GitParams {
  std::string cwd;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};
struct ExecParams {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
};
struct CountParams {
  std::vector<std::string> paths;
};
struct Hello {
  std::string version;
  std::string os;
  std::string arch;
  std::string home;
  std::optional<std::string> git;
  std::uint32_t protocol = 1;
};
struct Exit {
  std::int32_t code = -1;
  std::string stderr_text;  // key "stderr"
};
struct Stat {
  bool exists = false;
  bool is_dir = false;
  std::uint64_t len = 0;
};
struct Changed {
  std::string path;
};

Json to_json(const PathParams&);
Json to_json(const GitParams&);
Json to_json(const ExecParams&);
Json to_json(const CountParams&);
Json to_json(const Hello&);
Json to_json(const Exit&);
Json to_json(const Stat&);
Json to_json(const Changed&);

// Decoding; the error is the JSON reader's message (for "bad params: {}").
template <class T> std::expected<T, std::string> from_json(const Json& j);

}  // namespace vand_wire
