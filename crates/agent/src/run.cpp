/*
 * Expands home paths and runs one command, giving its outcome as a value. run refuses NUL bytes
 * and an empty folder first, then hands the command to the process runner and turns stderr into
 * valid UTF-8, while stdout stays raw bytes. A failure to start is a result with code -1; a
 * failure at another stage comes back as the error.
 */
#include "agent/run.hpp"

#include <cerrno>
#include <optional>

#include "agent/sys.hpp"
#include "corvalent/process.hpp"

namespace agent {

namespace process = corvalent::process;

// With HOME=/home/u, "~/x" gives /home/u/x, "~//etc" gives /etc because an absolute rest wins, and
// "~u/x" stays as it is. Without HOME, "~/x" becomes the relative path x.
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

namespace {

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
    res.exit = {-1, corvalent::io::os_error(ENOENT)};
    return res;
  }
  std::optional<std::string> in;
  // Empty input is passed on as none, not as an empty string.
  if (!input.empty()) in = std::move(input);
  auto out = process::run({.program = std::move(cmd.program),
                           .args = std::move(cmd.args),
                           .cwd = std::move(cmd.cwd),
                           .env = std::move(cmd.env),
                           .stdin_may_close = true,
                           .lasting = cmd.lasting},
                          in);
  if (!out) {
    if (out.error().stage != process::SysError::Stage::Start) {
      return std::unexpected(out.error().message());
    }
    res.exit = {-1, out.error().message()};
    return res;
  }
  res.exit.code = out->code;
  res.exit.stderr_text = lossy_utf8(out->err);
  res.out = std::move(out->out);
  return res;
}

}  // namespace agent
