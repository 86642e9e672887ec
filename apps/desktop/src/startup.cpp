#include "corvalent/desktop/startup.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "corvalent/desktop/config.hpp"
#include "corvalent/process.hpp"

namespace corvalent::startup {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<std::string> path_from_output(std::string_view output) {
  constexpr std::string_view kMarker = "__PATH__";
  auto at = output.rfind(kMarker);
  std::string_view v = at == std::string_view::npos ? output : output.substr(at + kMarker.size());
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  if (v.find('/') == std::string_view::npos || v.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(v);
}

void import_login_path(std::chrono::milliseconds limit) {
  process::SpawnOptions opts{
      .program = process::login_shell(),
      .args = {"-ilc", R"(printf '\n__PATH__%s' "$PATH")"},
      .in = process::Stdio::Null,
      .out = process::Stdio::Pipe,
      .err = process::Stdio::Null,
  };
  auto child = process::Child::spawn(opts);
  if (!child) return;
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool done = false;
  while (!done) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{child->stdout_fd(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[4096];
    ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done = true;
    } else {
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (!done) {
    child->kill(SIGKILL);
  }
  (void)child->wait();
  if (!done) return;
  if (auto path = path_from_output(out)) ::setenv("PATH", path->c_str(), 1);
}

std::optional<std::string> info_reply(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--version" || a == "-V")
      return fmt::format("{} {}\n", config::kProgramName, config::kVersion);
    if (a == "--help" || a == "-h") {
      return fmt::format(
          "Usage: {0} [FOLDER | file://URL]...\n"
          "\n"
          "Corvalent, a Git client. Opens the repository of each folder given in a\n"
          "window; with none it brings back the windows of the last session. When it\n"
          "is running already, the folders are handed to it and this launch ends.\n"
          "\n"
          "  -h, --help     print this help and exit\n"
          "  -V, --version  print the version and exit\n",
          config::kProgramName);
    }
  }
  return std::nullopt;
}

Result<void> prepare_data_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        Error::invalid(fmt::format("The folder {} can't be made: {}.", folder, ec.message())));
  }
  // A file made and removed again: a folder that exists may still refuse
  // writes (read-only, full, or not a folder of ours).
  std::string probe = folder + "/.write-check-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    return std::unexpected(Error::invalid(
        fmt::format("The folder {} can't be written: {}.", folder, std::strerror(errno))));
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

}  // namespace corvalent::startup
