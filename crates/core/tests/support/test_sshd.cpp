/*
 * Runs a private sshd on the loopback address and routes every `ssh` found through PATH to it. The
 * constructor writes keys and server configuration, starts the server on a free port, then writes
 * the client configuration and the wrapper script, which need that port and the real client's
 * path. The wrapper appends to a call file that ssh_calls() reads back. Separately, ChangeLog
 * gathers session reports in a list guarded by a mutex, which tests poll.
 */
#include "test_sshd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "corvalent/session.hpp"
#include "corvalent/text.hpp"

namespace corvalent::testing {

namespace fs = std::filesystem;

// Gives an empty path when the build doesn't define the folder.
fs::path agents_dir() {
#ifdef CORVALENT_AGENTS_DIR
  return fs::path(CORVALENT_AGENTS_DIR);
#else
  return {};
#endif
}

namespace {

void run_checked(const std::vector<std::string>& argv) {
  process::SpawnOptions opts;
  opts.program = argv.at(0);
  opts.args.assign(argv.begin() + 1, argv.end());
  auto out = process::run(opts, std::nullopt);
  if (!out) throw std::runtime_error("cannot run " + argv[0]);
  if (out->code != 0) throw std::runtime_error(argv[0] + " failed: " + out->err);
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick an unused port, which getsockname then writes back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  int port = ntohs(addr.sin_port);
  ::close(fd);
  // The socket is closed by now, so another process may take the port before sshd binds it; the
  // constructor's retry loop covers that.
  return port;
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string find_on_path(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The `<=` also visits an empty last entry: for "/a:" the second round starts at 3, equal to the
  // size, and tries the bare name in the current folder.
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    fs::path candidate = fs::path(all.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  throw std::runtime_error(name + " not found on PATH");
}

using text::shell_quote;

}  // namespace

struct ChangeLog::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
};

ChangeLog::ChangeLog() : state_(std::make_shared<State>()) {
  // The callback holds its own reference to the state, so the mutex and list stay valid for as
  // long as the callback exists, even past the log object.
  ssh::ON_CHANGE.set([state = state_](const std::string& loc) {
    std::lock_guard lock(state->mu);
    state->seen.push_back(loc);
    state->cv.notify_all();
  });
}

ChangeLog::~ChangeLog() {
  ssh::ON_CHANGE.clear();
}

::testing::AssertionResult ChangeLog::wait_for(const std::string& location, int times) {
  return wait_until(
      location + " reported " + std::to_string(times) + " time(s)",
      [&] { return count(location) >= times; },
      [&] {
        std::string out = "reports [";
        for (const auto& loc : all()) out += loc + ";";
        return out + "]";
      });
}

// Takes the lock itself, as all() does, so wait_for calls both without holding it; the mutex is
// not recursive.
int ChangeLog::count(const std::string& location) const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(std::count(state_->seen.begin(), state_->seen.end(), location));
}

std::vector<std::string> ChangeLog::all() const {
  std::lock_guard lock(state_->mu);
  return state_->seen;
}

TestSshd::TestSshd() {
  isolate_git();
  const fs::path d = dir();
  home_ = d / "home";
  fs::create_directories(home_);
  fs::create_directories(d / "bin");
  // Must come before the wrapper's folder is put on PATH, or the lookup would find the wrapper,
  // which would then run itself without end.
  real_ssh_ = find_on_path("ssh");
  // Privilege separation wants this folder; a fresh machine may lack it.
  std::error_code ec;
  // The error code keeps a failure here, such as missing rights, from throwing.
  fs::create_directories("/run/sshd", ec);

  for (const char* key : {"host_key", "user_key", "other_key"}) {
    run_checked({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "corvalent-test", "-f",
                 (d / key).string()});
  }
  // The key line carries HOME for the remote side, which sshd honours only with
  // PermitUserEnvironment on. Only user_key is listed, so other_key is turned away.
  write_file(d / "authorized_keys",
             "environment=\"HOME=" + home_.string() + "\" " + read_file(d / "user_key.pub"));

  const passwd* pw = ::getpwuid(::getuid());
  if (!pw) throw std::runtime_error("no passwd entry for the current user");
  const std::string user = pw->pw_name;

  std::string sshd_log = (d / "sshd.log").string();
  // Each round takes a new port and rewrites the configuration; at most five rounds are made, and
  // the first server that accepts a connection ends the loop.
  for (int attempt = 0; attempt < 5 && !sshd_; ++attempt) {
    port_ = free_port();
    std::ostringstream cfg;
    cfg << "Port " << port_ << "\n"
        << "ListenAddress 127.0.0.1\n"
        << "HostKey " << (d / "host_key").string() << "\n"
        << "PidFile " << (d / "sshd.pid").string() << "\n"
        << "AuthorizedKeysFile " << (d / "authorized_keys").string() << "\n"
        << "AllowUsers " << user << "\n"
        << "PermitRootLogin prohibit-password\n"
        << "PubkeyAuthentication yes\n"
        << "PasswordAuthentication no\n"
        << "KbdInteractiveAuthentication no\n"
        << "UsePAM no\n"
        << "StrictModes no\n"
        << "PermitUserEnvironment yes\n"
        << "PrintMotd no\n"
        << "X11Forwarding no\n"
        << "AllowTcpForwarding no\n"
        << "AllowAgentForwarding no\n"
        << "LogLevel ERROR\n";
    write_file(d / "sshd_config", cfg.str());

    process::SpawnOptions opts;
    opts.program = "/usr/sbin/sshd";
    // With -D sshd stays in the foreground, so the spawned pid is the server itself, which the
    // waitpid below and the destructor's signal rely on.
    opts.args = {"-D", "-f", (d / "sshd_config").string(), "-E", sshd_log};
    opts.in = process::Stdio::Null;
    opts.out = process::Stdio::Null;
    opts.err = process::Stdio::Null;
    auto child = process::Child::spawn(opts);
    if (!child) throw std::runtime_error("cannot start /usr/sbin/sshd");
    // Wait until it listens; a port taken meanwhile makes it exit.
    bool up = false, exited = false;
    (void)wait_until("sshd to listen", [&] {
      up = accepts(port_);
      int st = 0;
      // WNOHANG returns 0 while the child still runs, so the check never blocks; an early exit
      // ends the wait at once instead of using up the time limit.
      exited = !up && ::waitpid(child->pid(), &st, WNOHANG) == child->pid();
      return up || exited;
    });
    if (up) sshd_ = std::move(*child);
  }
  if (!sshd_) throw std::runtime_error("sshd did not start: " + read_file(sshd_log));

  std::ostringstream client;
  // Both aliases lead to the same server and differ only in their key. IdentitiesOnly and no agent
  // keep the user's other keys from being offered, which could otherwise let the refused alias in.
  auto host_block = [&](const char* alias, const char* key) {
    client << "Host " << alias << "\n"
           << "  HostName 127.0.0.1\n"
           << "  Port " << port_ << "\n"
           << "  User " << user << "\n"
           << "  IdentityFile " << (d / key).string() << "\n"
           << "  IdentitiesOnly yes\n"
           << "  IdentityAgent none\n"
           << "  UserKnownHostsFile " << (d / "known_hosts").string() << "\n"
           << "  GlobalKnownHostsFile /dev/null\n"
           << "  StrictHostKeyChecking no\n";
  };
  host_block(kHost, "user_key");
  host_block(kRefused, "other_key");
  write_file(client_config(), client.str());
  // Logs the remote command line of every run, then hands over to ssh.
  write_script(d / "bin" / "ssh", "#!/bin/sh\nfor last; do :; done\nprintf '%s\\n' \"$last\" >> " +
                                      shell_quote((d / "ssh_calls").string()) + "\nexec " +
                                      shell_quote(real_ssh_) + " -F " +
                                      shell_quote(client_config().string()) + " \"$@\"\n");
  // Comes last, once the real client has been found and the wrapper written.
  path_.emplace(d / "bin");
}

std::vector<std::string> TestSshd::ssh_calls() const {
  std::vector<std::string> out;
  // Without a call file the first getline fails, so no calls gives an empty list.
  std::ifstream in(dir() / "ssh_calls");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void TestSshd::clear_calls() {
  std::error_code ec;
  fs::remove(dir() / "ssh_calls", ec);
}

TestSshd::~TestSshd() {
  // PATH is put back before the server stops. The temporary folder is declared first in the class
  // and so is removed last, after the server has been waited for.
  path_.reset();
  if (sshd_) {
    sshd_->kill(SIGTERM);
    (void)sshd_->wait();
  }
}

// Works directly on the local disk rather than over ssh, so it leaves no entry in the call file.
std::filesystem::path TestSshd::make_repo(const std::string& name) const {
  std::filesystem::path dir = home_ / name;
  std::filesystem::create_directories(dir);
  sh(dir, {"git", "init", "-q", "-b", "main"});
  sh(dir, {"git", "config", "user.name", "Remote User"});
  sh(dir, {"git", "config", "user.email", "remote@example.com"});
  return dir;
}

}  // namespace corvalent::testing
