#include "agent/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "agent/sys.hpp"
#include "corvalent/process.hpp"

namespace agent {

namespace process = corvalent::process;

std::string expand(std::string_view path) {
  if (path == "~") return env_text("HOME").value_or("");
  if (!path.starts_with("~/")) return std::string(path);
  std::string home = env_text("HOME").value_or("");
  std::string_view rest = path.substr(2);
  if (rest.starts_with("/") || home.empty()) return std::string(rest);
  if (!home.ends_with('/')) home += '/';
  home += rest;
  return home;
}

std::string default_shell() {
  return "/bin/sh";
}

void feed_stdin(std::string bytes, int fd) {
  // A child that stops reading (or exits) makes the write fail; that simply
  // ends the feeding.
  (void)process::write_all(fd, bytes.data(), bytes.size());
  ::close(fd);
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Reads both pipes to their end at the same time; 0 or the errno of a failure.
int drain(int& out_fd, int& err_fd, std::string& out, std::string& err) {
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    int idx_out = -1, idx_err = -1;
    if (out_fd >= 0) {
      idx_out = static_cast<int>(n);
      fds[n++] = {out_fd, POLLIN, 0};
    }
    if (err_fd >= 0) {
      idx_err = static_cast<int>(n);
      fds[n++] = {err_fd, POLLIN, 0};
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto take = [&](int idx, int& fd, std::string& sink) -> int {
      if (idx < 0 || fds[idx].revents == 0) return 0;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) return 0;
        return errno;
      }
      if (r == 0) {
        close_fd(fd);
        return 0;
      }
      sink.append(buf, static_cast<std::size_t>(r));
      return 0;
    };
    if (int e = take(idx_out, out_fd, out)) return e;
    if (int e = take(idx_err, err_fd, err)) return e;
  }
  return 0;
}

bool any_nul(const Command& cmd) {
  if (has_nul(cmd.program) || has_nul(cmd.cwd)) return true;
  for (const auto& a : cmd.args)
    if (has_nul(a)) return true;
  for (const auto& [k, v] : cmd.env)
    if (has_nul(k) || has_nul(v)) return true;
  return false;
}

}  // namespace

std::expected<RunResult, std::string> run(Command cmd, std::string input) {
  RunResult res;
  if (any_nul(cmd)) {
    res.exit = {-1, "nul byte found in provided data"};
    return res;
  }
  // An empty working folder names no folder at all, as chdir("") would say.
  if (cmd.cwd.empty()) {
    res.exit = {-1, os_error(ENOENT)};
    return res;
  }
  process::SpawnOptions opts{
      .program = std::move(cmd.program),
      .args = std::move(cmd.args),
      .cwd = std::move(cmd.cwd),
      .env = std::move(cmd.env),
      .in = input.empty() ? process::Stdio::Null : process::Stdio::Pipe,
      .out = process::Stdio::Pipe,
      .err = process::Stdio::Pipe,
  };
  auto spawned = process::Child::spawn(opts);
  if (!spawned) {
    res.exit = {-1, os_error(spawned.error().err)};
    return res;
  }
  process::Child child = std::move(*spawned);

  int in_fd = child.release_stdin();
  if (in_fd >= 0) {
    try {
      std::thread(feed_stdin, std::move(input), in_fd).detach();
    } catch (const std::system_error& e) {
      ::close(in_fd);
      return std::unexpected(os_error(e.code().value()));  // the child is killed and reaped
    }
  }

  int out_fd = child.release_stdout();
  int err_fd = child.release_stderr();
  std::string err_bytes;
  int failure = drain(out_fd, err_fd, res.out, err_bytes);
  close_fd(out_fd);
  close_fd(err_fd);
  if (failure) return std::unexpected(os_error(failure));
  auto code = child.wait();
  if (!code) return std::unexpected(os_error(code.error().err));
  res.exit.code = *code;
  res.exit.stderr_text = lossy_utf8(err_bytes);
  return res;
}

}  // namespace agent
