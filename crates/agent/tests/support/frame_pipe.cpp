/*
 * Starts the agent as a child process with all three standard streams piped, and exchanges
 * length-prefixed frames with it. A request is turned into a JSON header and written as one frame;
 * replies are rebuilt from exact-length reads, with the header kept both as text and parsed.
 * Reading blocks, so a test has to know that a frame is due. finish() comes last, since it closes
 * the input and collects the remaining output.
 */
#include "frame_pipe.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace agent::testing {

namespace process = corvalent::process;

FramePipe::FramePipe(AgentOptions opts)
    : child_([&] {
        corvalent::testing::isolate_git();
        process::SpawnOptions so;
        if (opts.unset.empty()) {
          so.program = VAND_AGENT_PATH;
        } else {
          // env removes the names and then executes the agent in its own place, so pid() is still
          // the agent's. Unsetting HOME runs: env -u HOME VAND_AGENT_PATH serve.
          so.program = "env";
          for (const auto& u : opts.unset) {
            so.args.push_back("-u");
            so.args.push_back(u);
          }
          so.args.push_back(VAND_AGENT_PATH);
        }
        so.args.insert(so.args.end(), opts.args.begin(), opts.args.end());
        so.env = opts.env;
        so.cwd = opts.cwd;
        so.in = process::Stdio::Pipe;
        so.out = process::Stdio::Pipe;
        so.err = process::Stdio::Pipe;
        auto c = process::Child::spawn(so);
        if (!c) throw std::runtime_error("cannot start vand-agent");
        return std::move(*c);
      }()) {}

void FramePipe::write_raw(std::string_view bytes) {
  auto w = process::write_all(child_.stdin_fd(), bytes.data(), bytes.size());
  // A failed ASSERT leaves just this function; the caller carries on.
  ASSERT_TRUE(w.has_value()) << "write to the agent failed: errno " << w.error();
}

void FramePipe::request(std::uint64_t id, std::string_view method, const Json& data,
                        std::string_view body) {
  Json h = {{"id", id}, {"method", method}};
  if (!data.is_null()) h["data"] = data;
  write_raw(frame_bytes(h.dump(), body));
}

// Loops because a pipe may deliver fewer bytes than asked for. With n = 0, as for an empty body,
// it succeeds without reading.
bool FramePipe::read_exact(char* dst, std::size_t n, bool eof_ok) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(child_.stdout_fd(), dst + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (!(eof_ok && got == 0)) ADD_FAILURE() << "agent output ended inside a frame";
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

std::optional<Frame> FramePipe::read() {
  auto len = [&](bool eof_ok) -> std::optional<std::uint32_t> {
    unsigned char b[4];
    if (!read_exact(reinterpret_cast<char*>(b), 4, eof_ok)) return std::nullopt;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
  };
  // The one place where the output may end without failing the test.
  auto hlen = len(true);
  if (!hlen) return std::nullopt;
  Frame f;
  f.header_text.resize(*hlen);
  if (!read_exact(f.header_text.data(), *hlen, false)) return std::nullopt;
  auto blen = len(false);
  if (!blen) return std::nullopt;
  f.body.resize(*blen);
  if (!read_exact(f.body.data(), *blen, false)) return std::nullopt;
  // Parsing without exceptions yields a non-object for bad JSON, which the next check reports
  // along with the raw text.
  f.header = Json::parse(f.header_text, nullptr, false);
  EXPECT_TRUE(f.header.is_object()) << "header is not a JSON object: " << f.header_text;
  return f;
}

Frame FramePipe::reply(std::uint64_t id) {
  for (;;) {
    auto f = read();
    if (!f) {
      ADD_FAILURE() << "agent output ended before the reply to " << id;
      return {};
    }
    // Pushes carry id 0 and a method.
    if (f->header.value("id", std::uint64_t{0}) == 0 && f->header.contains("method")) {
      pushes.push_back(std::move(*f));
      continue;
    }
    EXPECT_EQ(f->id(), id) << "unexpected reply " << f->header_text;
    return std::move(*f);
  }
}

Frame FramePipe::call(std::uint64_t id, std::string_view method, const Json& data,
                      std::string_view body) {
  request(id, method, data, body);
  return reply(id);
}

void FramePipe::close_input() {
  child_.close_stdin();
}

int FramePipe::finish() {
  child_.close_stdin();
  // Drained before wait(), because an agent blocked on a full pipe would not exit.
  rest_out_ = process::read_all(child_.stdout_fd()).value_or("<read failed>");
  rest_err_ = process::read_all(child_.stderr_fd()).value_or("<read failed>");
  auto code = child_.wait();
  return code ? *code : -2;
}

}  // namespace agent::testing
