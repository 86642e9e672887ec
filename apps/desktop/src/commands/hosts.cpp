// The commands about hosts, windows, the file manager and the terminal.

#include "corvalent/hosts.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "corvalent/desktop/commands/programs.hpp"
#include "corvalent/desktop/launch.hpp"
#include "corvalent/desktop/terminal.hpp"
#include "corvalent/desktop/windows.hpp"
#include "corvalent/desktop/workspaces.hpp"
#include "corvalent/process.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "families.hpp"

namespace corvalent::commands {

namespace {

// "There's nothing at {path}." unless the local path is there. The page
// puts what couldn't be done ahead of it.
Result<void> must_exist(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(Error::invalid(fmt::format("There's nothing at {}.", path)));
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

}  // namespace

namespace detail {
namespace {

void ssh_hosts(Call& c) {
  c.reply(hosts::list());
}

void remote_hosts(Call& c) {
  c.resolve_json(to_json(ssh::connected()));
}

void disconnect_host(Call& c) {
  auto host = c.text("host");
  if (c.failed()) return;
  ssh::disconnect(host);
  c.state().watchers().forget_host(host);
  c.reply(Result<void>());
}

// A window that could not be shown, told as the window system said it.
Result<void> shown(const Result<void>& outcome) {
  if (!outcome) return std::unexpected(Error::invalid(outcome.error().message()));
  return {};
}

void open_window(Call& c) {
  auto location = c.text("repo");
  if (c.failed()) return;
  auto repo = repo::open(location);
  if (!repo) return c.reply(Result<void>(std::unexpected(repo.error())));
  auto label = workspaces::window_label_for(c.app(), *repo, "");
  if (label.empty() || label == c.window()) {
    return c.reply(
        shown(c.app().show_window(launch::repo_label(repo->path), launch::repo_query(repo->path))));
  }
  c.reply(app::open_repo_window(c.app(), repo->path));
}

void reveal_in_finder(Call& c) {
  auto path = c.text("path");
  if (c.failed()) return;
  if (const Location at = Location::parse(path); at.remote()) {
    return c.reply(Result<void>(std::unexpected(Error::invalid(
        fmt::format("That folder is on {}, so the file manager can't show it. Open it in a "
                    "terminal instead.",
                    at.host)))));
  }
  if (auto there = must_exist(path); !there) return c.reply(there);
  if (show_item(path)) return c.reply(Result<void>());
  c.reply(open_with({"xdg-open", path}));
}

// How long a terminal is watched after it started: one that ends within it
// with a failure (no display, a wrong option) is reported.
constexpr std::chrono::milliseconds kTerminalSettle{1500};

void open_in_terminal(Call& c) {
  auto path = c.text("path");
  if (c.failed()) return;
  auto program = terminal::terminal_program();
  const Location at = Location::parse(path);
  if (!at.remote()) {
    if (auto there = must_exist(path); !there) return c.reply(there);
    return c.reply(open_watched({program}, path, kTerminalSettle));
  }
  auto script = terminal::write_login_script(at.host, at.path);
  if (!script) return c.reply(Result<void>(std::unexpected(script.error())));
  c.reply(open_watched({program, "-e", script->native()}, {}, kTerminalSettle));
}

constexpr std::array kCommands = {
    plain_task("ssh_hosts", {}, ssh_hosts),
    plain_task("remote_hosts", {}, remote_hosts),
    state_task("disconnect_host", {"host"}, disconnect_host),
    plain_task("open_window", {"repo"}, open_window),
    plain_task("reveal_in_finder", {"path"}, reveal_in_finder),
    plain_task("open_in_terminal", {"path"}, open_in_terminal),
};
static_assert(well_formed(kCommands), "rows and keys named once, \"repo\" first where needed");

}  // namespace

std::span<const Command> host_commands() {
  return kCommands;
}

}  // namespace detail
}  // namespace corvalent::commands
