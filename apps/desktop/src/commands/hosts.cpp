// The commands about hosts, windows, the file manager and the terminal.

#include "corvalent/desktop/commands/hosts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "corvalent/desktop/commands/families.hpp"
#include "corvalent/desktop/commands/workspaces.hpp"
#include "corvalent/desktop/launch.hpp"
#include "corvalent/desktop/windows.hpp"
#include "corvalent/hosts.hpp"
#include "corvalent/process.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"
#include "table.hpp"

namespace corvalent::commands {

std::string shell_quote(std::string_view text) {
  if (text.empty()) return "";
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

Result<void> open_with(const std::vector<std::string>& argv, std::string_view subject,
                       const std::string& cwd) {
  process::SpawnOptions opts;
  opts.program = argv.empty() ? std::string() : argv.front();
  if (!argv.empty()) opts.args.assign(argv.begin() + 1, argv.end());
  opts.cwd = cwd;
  opts.in = process::Stdio::Inherit;
  opts.out = process::Stdio::Inherit;
  opts.err = process::Stdio::Inherit;
  auto child = process::Child::spawn(opts);
  if (!child) return std::unexpected(Error::io(error::IoError::from_errno(child.error().err)));
  auto code = child->wait();
  if (!code) return std::unexpected(Error::io(error::IoError::from_errno(code.error().err)));
  if (*code != 0) return std::unexpected(Error::invalid(fmt::format("Couldn't open {}.", subject)));
  return {};
}

std::string terminal_program() {
  const char* value = std::getenv("CORVALENT_TERMINAL");
  if (value && text::is_valid_utf8(value)) return value;
  return "x-terminal-emulator";
}

std::string remote_terminal_command(std::string_view path) {
  // A tilde expands only while nothing before the first unquoted "/" is
  // quoted: "~/" is written bare, the rest quoted.
  std::string cd;
  if (path == "~") {
    cd = "cd ~";
  } else if (path.starts_with("~/")) {
    cd = "cd ~/" + shell_quote(path.substr(2));
  } else {
    cd = "cd " + shell_quote(path);
  }
  return cd + " && exec \"$SHELL\" -l";
}

std::string terminal_script(std::string_view host, std::string_view path) {
  return "#!/bin/sh\nclear\nexec ssh -t -- " + shell_quote(host) + " " +
         shell_quote(remote_terminal_command(path)) + "\n";
}

std::string terminal_script_name(std::string_view host) {
  std::string name;
  for (char c : host) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.';
    name += keep ? c : '_';
  }
  return name + ".command";
}

namespace {

Unexpected os_failure(int err) {
  return Unexpected(Error::io(error::IoError::from_errno(err)));
}

// The scripts' folder in the shared temporary folder: made private to this
// user, and refused when someone else owns it or it is a link, since the
// terminal runs what is in it.
Result<std::filesystem::path> script_folder() {
  auto folder = std::filesystem::temp_directory_path() / "corvalent-terminal";
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return os_failure(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return os_failure(EPERM);
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return os_failure(errno);
  return folder;
}

// Writes the whole text to a new file beside `target`, then renames it over.
Result<void> write_script(const std::filesystem::path& target, std::string_view text) {
  auto temp = target;
  temp += fmt::format(".{}.tmp", ::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_failure(errno);
  auto written = process::write_all(fd, text.data(), text.size());
  int err = written ? 0 : written.error();
  if (!err && ::fchmod(fd, 0755) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return os_failure(err);
  }
  return {};
}

}  // namespace

namespace detail {
namespace {

void ssh_hosts(Request& req) {
  Frame f(req);
  f.reply(Result<std::vector<hosts::SshHost>>(hosts::list()));
}

void remote_hosts(Request& req) {
  std::string out = "[";
  bool first = true;
  for (const auto& [host, hello] : ssh::connected()) {
    if (!first) out += ',';
    first = false;
    ObjectWriter(out)
        .field("host", host)
        .field("os", hello.os)
        .field("arch", hello.arch)
        .field("agentVersion", hello.version)
        .field("git", hello.git);
  }
  out += ']';
  req.reply->resolve(std::move(out));
}

void disconnect_host(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto host = f.text("host");
  if (f.failed()) return;
  ssh::disconnect(host);
  state->watchers().forget_host(host);
  f.reply(Result<void>());
}

void open_window(Request& req) {
  Frame f(req);
  auto location = f.text("repo");
  if (f.failed()) return;
  auto repo = locate_repo(location);
  if (!repo) return f.reply(Result<void>(std::unexpected(repo.error())));
  auto label = window_label_for(f.app(), *repo, "");
  if (label.empty() || label == f.window()) {
    auto shown =
        f.app().show_window(launch::repo_label(repo->path), launch::repo_query(repo->path));
    if (!shown) {
      return f.reply(Result<void>(std::unexpected(Error::invalid(shown.error().message()))));
    }
    return f.reply(Result<void>());
  }
  f.reply(app::open_repo_window(f.app(), repo->path));
}

void reveal_in_finder(Request& req) {
  Frame f(req);
  auto path = f.text("path");
  if (f.failed()) return;
  if (auto remote = ssh::split(path)) {
    return f.reply(Result<void>(std::unexpected(Error::invalid(
        fmt::format("That folder is on {}, so Finder can't show it. Open it in Terminal instead.",
                    remote->host)))));
  }
  f.reply(open_with({"xdg-open", path}, path));
}

void open_in_terminal(Request& req) {
  Frame f(req);
  auto path = f.text("path");
  if (f.failed()) return;
  auto terminal = terminal_program();
  auto remote = ssh::split(path);
  if (!remote) return f.reply(open_with({terminal}, path, path));
  auto folder = script_folder();
  if (!folder) return f.reply(Result<void>(std::unexpected(folder.error())));
  auto script = *folder / terminal_script_name(remote->host);
  if (auto w = write_script(script, terminal_script(remote->host, remote->path)); !w) {
    return f.reply(w);
  }
  auto shown = text::lossy_utf8(script.native());
  f.reply(open_with({terminal, "-e", script.native()}, shown));
}

constexpr std::array kCommands = {
    Command{"ssh_hosts", false, ssh_hosts},
    Command{"remote_hosts", false, remote_hosts},
    Command{"disconnect_host", false, disconnect_host},
    Command{"open_window", false, open_window},
    Command{"reveal_in_finder", false, reveal_in_finder},
    Command{"open_in_terminal", false, open_in_terminal},
};

}  // namespace

std::span<const Command> host_commands() {
  return kCommands;
}

}  // namespace detail
}  // namespace corvalent::commands
