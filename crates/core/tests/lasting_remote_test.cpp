// ctest-label: remote
// A run that changes a repository on a host goes on to git's own end when the
// connection under it drops or the agent running it is killed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "corvalent/git.hpp"
#include "corvalent/session.hpp"
#include "remote_fixture.hpp"
#include "test_repo.hpp"
#include "test_sshd.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::sh;
using testing::TempDir;
using testing::wait_until;

// The fields of /proc/<pid>/stat after the command name, and the name.
struct ProcStat {
  std::string comm;
  char state = 0;
  pid_t ppid = 0;
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
    return std::nullopt;
  ProcStat st;
  st.comm = stat.substr(open + 1, close - open - 1);
  st.state = stat[close + 2];
  st.ppid = std::atoi(stat.c_str() + close + 4);
  return st;
}

// A zombie no one has reaped yet has finished as well.
bool alive(pid_t pid) {
  auto st = proc_stat(pid);
  return st && st->state != 'Z';
}

// This process's own children running the ssh client.
std::vector<pid_t> own_ssh_clients() {
  std::vector<pid_t> found;
  DIR* d = ::opendir("/proc");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    auto st = proc_stat(pid);
    if (st && st->ppid == ::getpid() && st->comm == "ssh" && st->state != 'Z') found.push_back(pid);
  }
  ::closedir(d);
  return found;
}

enum class Drop { SshClient, Agent };

class LastingRemoteRun : public testing::RemoteTest, public ::testing::WithParamInterface<Drop> {};

TEST_P(LastingRemoteRun, RebaseFinishesEveryPickAfterTheConnectionDrops) {
  fs::path dir = sshd_->make_repo("repo");
  auto commit = [&](const std::string& name) {
    testing::write_file(dir / name, name + "\n");
    sh(dir, {"git", "add", "-A"});
    sh(dir, {"git", "commit", "-q", "-m", name});
  };
  commit("base");
  sh(dir, {"git", "checkout", "-q", "-b", "side"});
  commit("B");
  sh(dir, {"git", "checkout", "-q", "main"});
  for (const char* c : {"c1", "c2", "c3", "c4"}) commit(c);

  // The first pick's hook records git's pid and holds until let go; every
  // hook then says something on git's error stream, as git itself does after
  // each pick: a pipe to a gone agent would end both there.
  TempDir marks;
  const std::string m = marks.str();
  testing::write_script(dir / ".git/hooks/post-commit",
                        "#!/bin/sh\nif [ ! -e '" + m + "/started' ]; then echo $PPID > '" + m +
                            "/started.tmp'; mv '" + m + "/started.tmp' '" + m + "/started'; " +
                            "while [ ! -e '" + m + "/go' ]; do sleep 0.05; done; fi\n" +
                            "echo committed\n");

  Result<std::string> rebased = std::string("not run");
  std::jthread run([&] { rebased = git::run(remote(dir), {"rebase", "side"}); });
  ASSERT_TRUE(wait_until("the held hook", [&] { return fs::exists(marks.path() / "started"); }));
  const pid_t git_pid = std::stoi(read_file(marks.path() / "started"));
  auto git_stat = proc_stat(git_pid);
  ASSERT_TRUE(git_stat);
  const pid_t agent_pid = git_stat->ppid;
  auto agent_stat = proc_stat(agent_pid);
  ASSERT_TRUE(agent_stat);
  ASSERT_TRUE(agent_stat->comm.starts_with("vand-agent")) << agent_stat->comm;

  if (GetParam() == Drop::Agent) {
    ASSERT_EQ(::kill(agent_pid, SIGKILL), 0);
  } else {
    auto clients = own_ssh_clients();
    ASSERT_FALSE(clients.empty());
    for (pid_t c : clients) ::kill(c, SIGKILL);
  }
  run.join();
  ASSERT_FALSE(rebased.has_value());
  EXPECT_TRUE(rebased.error().is<error::Remote>()) << rebased.error().message();
  ASSERT_TRUE(wait_until("the agent's end", [&] { return !alive(agent_pid); }));

  // Only now does git go on: the agent and the connection are gone.
  EXPECT_TRUE(alive(git_pid));
  testing::write_file(marks.path() / "go", "");
  ASSERT_TRUE(wait_until("git's end", [&] { return !alive(git_pid); }));

  EXPECT_FALSE(fs::exists(dir / ".git/rebase-merge"));
  EXPECT_EQ(sh(dir, {"git", "log", "--format=%s"}), "c4\nc3\nc2\nc1\nB\nbase\n");
  EXPECT_EQ(sh(dir, {"git", "status", "--porcelain"}), "");
  // A run started on the next connection sees the finished rebase.
  EXPECT_EQ(git::run(remote(dir), {"log", "-1", "--format=%s"}).value_or(""), "c4\n");
}

INSTANTIATE_TEST_SUITE_P(Drops, LastingRemoteRun, ::testing::Values(Drop::SshClient, Drop::Agent),
                         [](const auto& info) {
                           return info.param == Drop::Agent ? "AgentKilled" : "SshClientKilled";
                         });

}  // namespace
}  // namespace corvalent
