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

std::string missing_program_message(std::string_view what, std::string_view program) {
  std::string_view package;
  if (program == "xdg-open") package = "package xdg-utils";
  if (program == "x-terminal-emulator") package = "a terminal such as package xterm";
  if (package.empty()) return fmt::format("Couldn't open {}: {} isn't installed.", what, program);
  return fmt::format("Couldn't open {}: {} isn't installed ({}).", what, program, package);
}

Result<void> open_with(const std::vector<std::string>& argv, std::string_view what,
                       const std::string& cwd) {
  process::SpawnOptions opts;
  opts.program = argv.empty() ? std::string() : argv.front();
  if (!argv.empty()) opts.args.assign(argv.begin() + 1, argv.end());
  opts.cwd = cwd;
  opts.in = process::Stdio::Null;
  opts.out = process::Stdio::Inherit;
  opts.err = process::Stdio::Inherit;
  auto started = process::spawn_detached(opts);
  if (started) return {};
  if (started.error().err == ENOENT) {
    return std::unexpected(Error::invalid(missing_program_message(what, opts.program)));
  }
  return std::unexpected(Error::io(error::IoError::from_errno(started.error().err)));
}

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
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

// "Couldn't open {path}." unless the local path is there.
Result<void> must_exist(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(Error::invalid(fmt::format("Couldn't open {}.", path)));
  }
  return {};
}

bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime != nullptr && *runtime != '\0' &&
         std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Asks the file manager over the session bus to show the item selected in
// its folder (org.freedesktop.FileManager1 ShowItems); false when there is
// no bus, no such service or no gdbus.
bool show_item(const std::string& path) {
  if (!session_bus_known()) return false;
  auto out = process::run(
      {.program = "gdbus",
       .args = {"call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                "--object-path", "/org/freedesktop/FileManager1", "--method",
                "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(path) + "']", ""}},
      std::nullopt);
  return out && out->code == 0;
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
  auto path = f.path("path");
  if (f.failed()) return;
  if (auto remote = ssh::split(path)) {
    return f.reply(Result<void>(std::unexpected(Error::invalid(
        fmt::format("That folder is on {}, so the file manager can't show it. Open it in a "
                    "terminal instead.",
                    remote->host)))));
  }
  if (auto there = must_exist(path); !there) return f.reply(there);
  if (show_item(path)) return f.reply(Result<void>());
  f.reply(open_with({"xdg-open", path}, "the folder"));
}

void open_in_terminal(Request& req) {
  Frame f(req);
  auto path = f.text("path");
  if (f.failed()) return;
  auto terminal = terminal_program();
  auto remote = ssh::split(path);
  if (!remote) {
    if (auto there = must_exist(path); !there) return f.reply(there);
    return f.reply(open_with({terminal}, "a terminal", path));
  }
  auto folder = script_folder();
  if (!folder) return f.reply(Result<void>(std::unexpected(folder.error())));
  auto script = *folder / terminal_script_name(remote->host);
  if (auto w = write_script(script, terminal_script(remote->host, remote->path)); !w) {
    return f.reply(w);
  }
  f.reply(open_with({terminal, "-e", script.native()}, "a terminal"));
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
