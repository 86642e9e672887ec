#pragma once
// Runs the built vand-agent with pipes and speaks raw frames to it, so tests
// see exactly the bytes the agent writes.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalent/process.hpp"
#include "corvalent/testing.hpp"

namespace agent::testing {

using Json = nlohmann::json;
using corvalent::testing::be32;
using corvalent::testing::frame_bytes;
using corvalent::testing::git_env;
using corvalent::testing::read_file;
using corvalent::testing::sh;
using corvalent::testing::TempDir;
using corvalent::testing::test_home;
using corvalent::testing::write_file;

struct Frame {
  std::string header_text;  // the header bytes as written
  Json header;
  std::string body;
  std::uint64_t id() const { return header.at("id").get<std::uint64_t>(); }
};

struct AgentOptions {
  std::vector<std::string> args = {"serve"};
  // Set on top of the test's environment.
  std::vector<std::pair<std::string, std::string>> env = {};
  // Variables the agent must not see (run through env -u).
  std::vector<std::string> unset = {};
  std::string cwd = {};  // empty: the test's own working folder
};

class FramePipe {
 public:
  explicit FramePipe(AgentOptions opts = {});

  void write_raw(std::string_view bytes);
  // Writes a request frame; `data` null leaves the key out.
  void request(std::uint64_t id, std::string_view method, const Json& data = nullptr,
               std::string_view body = {});
  // The next frame, or none when the agent's output ended cleanly between
  // frames. A torn frame fails the test.
  std::optional<Frame> read();
  // Reads frames until the reply with this id; pushes are kept for `pushes`.
  Frame reply(std::uint64_t id);
  // Request, then its reply.
  Frame call(std::uint64_t id, std::string_view method, const Json& data = nullptr,
             std::string_view body = {});

  void close_input();
  pid_t pid() const { return child_.pid(); }
  // Closes the input, reads what is left on standard output and standard
  // error, and returns the exit status.
  int finish();
  const std::string& rest_out() const { return rest_out_; }
  const std::string& rest_err() const { return rest_err_; }

  std::vector<Frame> pushes;

 private:
  bool read_exact(char* dst, std::size_t n, bool eof_ok);
  corvalent::process::Child child_;
  std::string rest_out_, rest_err_;
};

}  // namespace agent::testing
