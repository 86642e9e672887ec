#include "frame_pipe.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace agent::testing {

namespace fs = std::filesystem;
namespace process = corvalent::process;

std::string be32(std::uint32_t n) {
  std::string s(4, '\0');
  s[0] = static_cast<char>(n >> 24);
  s[1] = static_cast<char>(n >> 16);
  s[2] = static_cast<char>(n >> 8);
  s[3] = static_cast<char>(n);
  return s;
}

std::string frame_bytes(std::string_view header, std::string_view body) {
  std::string out = be32(static_cast<std::uint32_t>(header.size()));
  out += header;
  out += be32(static_cast<std::uint32_t>(body.size()));
  out += body;
  return out;
}

namespace {

std::once_flag g_once;
std::vector<std::pair<std::string, std::string>> g_env;
std::string g_home;

void isolate() {
  std::call_once(g_once, [] {
    process::ignore_sigpipe();
    std::string tmpl = (fs::temp_directory_path() / "vand-agent-home-XXXXXX").string();
    char* home = ::mkdtemp(tmpl.data());
    if (!home) std::abort();
    g_home = fs::canonical(home).string();
    g_env = {
        {"HOME", g_home},
        {"XDG_CONFIG_HOME", g_home + "/.config"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_AUTHOR_NAME", "Test Author"},
        {"GIT_AUTHOR_EMAIL", "author@example.com"},
        {"GIT_COMMITTER_NAME", "Test Committer"},
        {"GIT_COMMITTER_EMAIL", "committer@example.com"},
        {"GIT_AUTHOR_DATE", "1700000000 +0000"},
        {"GIT_COMMITTER_DATE", "1700000000 +0000"},
    };
    for (const auto& [k, v] : g_env) ::setenv(k.c_str(), v.c_str(), 1);
    ::unsetenv("GIT_CONFIG_GLOBAL");
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    std::ofstream(g_home + "/.gitconfig") << "[init]\n\tdefaultBranch = main\n";
  });
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& git_env() {
  isolate();
  return g_env;
}

const std::string& test_home() {
  isolate();
  return g_home;
}

FramePipe::FramePipe(AgentOptions opts)
    : child_([&] {
        isolate();
        process::SpawnOptions so;
        if (opts.unset.empty()) {
          so.program = VAND_AGENT_PATH;
        } else {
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
  ASSERT_TRUE(w.has_value()) << "write to the agent failed: errno " << w.error();
}

void FramePipe::request(std::uint64_t id, std::string_view method, const Json& data,
                        std::string_view body) {
  Json h = {{"id", id}, {"method", method}};
  if (!data.is_null()) h["data"] = data;
  write_raw(frame_bytes(h.dump(), body));
}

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
  auto hlen = len(true);
  if (!hlen) return std::nullopt;
  Frame f;
  f.header_text.resize(*hlen);
  if (!read_exact(f.header_text.data(), *hlen, false)) return std::nullopt;
  auto blen = len(false);
  if (!blen) return std::nullopt;
  f.body.resize(*blen);
  if (!read_exact(f.body.data(), *blen, false)) return std::nullopt;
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
  rest_out_ = process::read_all(child_.stdout_fd()).value_or("<read failed>");
  rest_err_ = process::read_all(child_.stderr_fd()).value_or("<read failed>");
  auto code = child_.wait();
  return code ? *code : -2;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vand-agent-test-XXXXXX").string();
  char* p = ::mkdtemp(tmpl.data());
  if (!p) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(p);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string sh(const fs::path& cwd, const std::vector<std::string>& argv) {
  isolate();
  process::SpawnOptions opts;
  opts.program = argv.at(0);
  opts.args.assign(argv.begin() + 1, argv.end());
  opts.cwd = cwd.string();
  auto out = process::run(opts, std::nullopt);
  if (!out) {
    ADD_FAILURE() << "could not run " << argv[0];
    return {};
  }
  if (out->code != 0) {
    std::ostringstream cmd;
    for (const auto& a : argv) cmd << a << ' ';
    ADD_FAILURE() << cmd.str() << "exited " << out->code << ": " << out->err;
  }
  return out->out;
}

void write_file(const fs::path& p, std::string_view contents) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace agent::testing
