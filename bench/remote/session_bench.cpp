// One SSH session to the agent against a fresh `ssh` per command, on the
// test sshd of 127.0.0.1: many small git runs, and reading one large file.
// Prints the times and their ratios. Usage: bench_remote_session [runs]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvalent/git.hpp"
#include "corvalent/process.hpp"
#include "corvalent/session.hpp"
#include "test_repo.hpp"
#include "test_sshd.hpp"

namespace fs = std::filesystem;
using namespace corvalent;
using Clock = std::chrono::steady_clock;

namespace {

// Throws both when the program cannot be started and when it exits with a non-zero code, so a
// failed setup step or a failed ssh ends the benchmark instead of being timed as a fast run.
process::Output run(const std::string& program, const std::vector<std::string>& args,
                    const fs::path& cwd = {}) {
  process::SpawnOptions opts;
  opts.program = program;
  opts.args = args;
  opts.cwd = cwd.string();
  auto out = process::run(opts, std::nullopt);
  if (!out) throw std::runtime_error("cannot run " + program);
  if (out->code != 0) throw std::runtime_error(program + " failed: " + out->err);
  return std::move(*out);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number makes atoi return 0, which is raised to 1, so the per-run means
  // below never divide by zero.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  try {
    corvalent::testing::TestSshd sshd;
    // Set before the session is opened below, since its start includes uploading the agent.
    ssh::AGENTS_DIR.set(corvalent::testing::agents_dir().string());
    const fs::path repo = sshd.home() / "repo";
    fs::create_directories(repo);
    run("git", {"init", "-q", "-b", "main"}, repo);
    std::ofstream(repo / "a.txt") << "a\n";
    run("git", {"add", "-A"}, repo);
    run("git", {"commit", "-q", "-m", "first"}, repo);
    // Keeps the newline git prints, because both loops compare whole outputs with it.
    const std::string head = run("git", {"rev-parse", "HEAD"}, repo).out;

    // The session start is timed on its own, so this one-off cost stays out of the mean of the
    // loop that follows.
    auto start = Clock::now();
    auto session = ssh::session(corvalent::testing::TestSshd::kHost);
    if (!session) throw std::runtime_error(session.error().message());
    fmt::print("first session start (probe, upload, start, hello): {:.3f} s\n",
               seconds_since(start));

    const std::string loc = fmt::format("ssh://{}/~/repo", corvalent::testing::TestSshd::kHost);
    start = Clock::now();
    for (int i = 0; i < runs; ++i) {
      auto out = git::run(loc, {"rev-parse", "HEAD"});
      if (!out || *out != head) throw std::runtime_error("wrong rev-parse through the session");
    }
    double through_session = seconds_since(start);

    const std::vector<std::string> ssh_args = {"-F", sshd.client_config().string(),
                                               corvalent::testing::TestSshd::kHost};
    start = Clock::now();
    for (int i = 0; i < runs; ++i) {
      // Works on a copy, so each run adds its command to the bare option list. The command is one
      // string, which leaves "~" for the remote shell to expand.
      auto args = ssh_args;
      args.push_back("git -C ~/repo rev-parse HEAD");
      if (run(sshd.real_ssh(), args).out != head) {
        throw std::runtime_error("wrong rev-parse through plain ssh");
      }
    }
    // With 200 runs, a total of 0.4 s prints as 1000 * 0.4 / 200 = 2 ms each. An ssh/session ratio
    // above 1 means the session was faster.
    double plain_ssh = seconds_since(start);
    fmt::print(
        "{} x rev-parse HEAD: session {:.3f} s ({:.2f} ms each), ssh per run {:.3f} s "
        "({:.2f} ms each); ssh/session = {:.1f}\n",
        runs, through_session, 1000 * through_session / runs, plain_ssh, 1000 * plain_ssh / runs,
        plain_ssh / through_session);

    // 50 * 1048576 = 52428800 bytes. The literal 50 in the MiB/s figures below has to change
    // together with this size.
    const std::size_t size = 50u << 20;
    {
      std::string bytes(size, '\0');
      // Fills the file with varied but repeatable bytes instead of one repeated value: index 0
      // gives 0, index 1 gives 187.
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
      std::ofstream(sshd.home() / "big.bin", std::ios::binary) << bytes;
    }
    const int reads = 5;
    start = Clock::now();
    for (int i = 0; i < reads; ++i) {
      // The file's bytes come back in the reply's body, and only their number is checked, as for
      // cat below.
      auto r = (*session)->request(
          "fs.read", vand_wire::to_json(vand_wire::PathParams{"~/big.bin", false}), {});
      if (!r || r->body.size() != size) throw std::runtime_error("fs.read failed");
    }
    double agent_read = seconds_since(start) / reads;
    start = Clock::now();
    for (int i = 0; i < reads; ++i) {
      auto args = ssh_args;
      args.push_back("cat ~/big.bin");
      if (run(sshd.real_ssh(), args).out.size() != size) throw std::runtime_error("cat failed");
    }
    double cat_read = seconds_since(start) / reads;
    // This ratio is the other way round from the first one: agent/cat below 1 means the agent was
    // faster.
    fmt::print(
        "read 50 MiB (mean of {}): agent {:.3f} s ({:.0f} MiB/s), ssh cat {:.3f} s "
        "({:.0f} MiB/s); agent/cat = {:.2f}\n",
        reads, agent_read, 50 / agent_read, cat_read, 50 / cat_read, agent_read / cat_read);
    // Ends the session while the test sshd still exists, as `sshd` is destroyed on leaving this
    // block.
    ssh::disconnect(corvalent::testing::TestSshd::kHost);
  } catch (const std::exception& e) {
    fmt::print(stderr, "bench_remote_session: {}\n", e.what());
    return 1;
  }
  return 0;
}
