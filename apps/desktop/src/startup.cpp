/*
 * Holds the steps and texts of a program start: taking over the login shell's PATH, answering or
 * refusing command-line options, testing the data folder, and dealing with a database that won't
 * open. The functions share no state and leave printing and exiting to their caller. For a failed
 * open, database_fault() sorts the error, and a damaged file can then be moved by
 * keep_database_aside().
 */
#include "corvalent/desktop/startup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <ranges>
#include <variant>

#include "corvalent/desktop/config.hpp"
#include "corvalent/desktop/test_hooks.hpp"
#include "corvalent/process.hpp"
#include "corvalent/try.hpp"

namespace corvalent::startup {

namespace {

// A fixed set of characters, so the result doesn't depend on the locale.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<std::string> path_from_output(std::string_view output) {
  constexpr std::string_view kMarker = "__PATH__";
  // The last marker counts, since shell start-up files may print text before it:
  // "hello\n__PATH__/usr/bin:/bin" gives "/usr/bin:/bin". Without a marker the whole output is
  // tried.
  auto at = output.rfind(kMarker);
  std::string_view v = at == std::string_view::npos ? output : output.substr(at + kMarker.size());
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  // A value without a slash names no absolute folder, and a NUL would cut the string short in
  // setenv.
  if (v.find('/') == std::string_view::npos || v.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(v);
}

// Keeps the started PATH first and unchanged, so its lookups still win, and appends what the login
// PATH adds: "/usr/bin:/bin" with "/opt/bin:/bin" gives "/usr/bin:/bin:/opt/bin".
std::string merged_path(std::string_view started, std::string_view login) {
  if (started.empty()) return std::string(login);
  std::string out(started);
  std::vector<std::string_view> have;
  for (auto part : std::views::split(started, ':')) have.emplace_back(part.begin(), part.end());
  for (auto part : std::views::split(login, ':')) {
    std::string_view entry(part.begin(), part.end());
    // An empty PATH entry means the current folder, so none is taken over from the login shell.
    if (entry.empty() || std::ranges::find(have, entry) != have.end()) continue;
    have.push_back(entry);
    out += ':';
    out += entry;
  }
  return out;
}

// Changes PATH for the whole process and for children that inherit it. setenv isn't thread-safe,
// so call this before other threads use the environment. If the shell can't start or misses the
// limit, PATH stays as it was.
void import_login_path(std::chrono::milliseconds limit) {
  // With no standard input the shell can't wait for typing. The raw string leaves \n for the
  // shell's printf, which puts the marker on a line of its own.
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
    // Worked out anew each round, so the limit covers the whole run and not each read. Less than a
    // millisecond left rounds to 0 and ends the wait.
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
    // Without the kill, the wait below could last as long as a hanging start-up script.
    child->kill(SIGKILL);
  }
  (void)child->wait();
  // Output cut off by the limit may end in the middle of a folder name, so it isn't used.
  if (!done) return;
  if (auto path = path_from_output(out)) {
    const char* started = std::getenv("PATH");
    ::setenv("PATH", merged_path(started != nullptr ? started : "", *path).c_str(), 1);
  }
}

std::optional<std::string> info_reply(const std::vector<std::string>& args) {
  // Starts at 1 to pass over the program name. The first match decides: "-h -V" prints the help.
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
          "  -V, --version  print the version and exit\n"
          "      {1}[=automation]\n"
          "                 for the program's own tests and benchmarks: honour the\n"
          "                 variables CORVALENT_BENCH_MARKS, CORVALENT_BENCH_EXTENSIONS,\n"
          "                 CORVALENT_MENU_STATE and CORVALENT_TEST_DIALOG_LOG (see the\n"
          "                 README); with =automation WebKitWebDriver may drive it,\n"
          "                 and it makes no window until the driver asks for one\n",
          config::kProgramName, kTestHooks);
    }
  }
  return std::nullopt;
}

std::optional<std::string> unknown_option(const std::vector<std::string>& args) {
  constexpr std::string_view kKnown[] = {"--help", "-h",       "--version",
                                         "-V",     kTestHooks, kTestHooksAutomation};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Options must match in full, so a known one with an unexpected "=value" is refused. Arguments
    // without a leading dash pass as folders or URLs.
    if (a.starts_with('-') && std::ranges::find(kKnown, a) == std::end(kKnown)) return a;
  }
  return std::nullopt;
}

std::string unknown_option_text(std::string_view option) {
  return fmt::format("{0}: unknown option '{1}'\nTry '{0} --help' for the options it takes.\n",
                     config::kProgramName, option);
}

Result<void> prepare_data_folder(const std::string& folder) {
  std::error_code ec;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        Error::invalid(fmt::format("The folder {} can't be made: {}.", folder, ec.message())));
  }
  // A file made and removed again: a folder that exists may still refuse
  // writes (read-only, full, or not a folder of ours).
  std::string probe = folder + "/.write-check-XXXXXX";
  // mkstemp replaces the X's in probe with the name it picked, which the unlink below needs.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    return std::unexpected(Error::invalid(
        fmt::format("The folder {} can't be written: {}.", folder, std::strerror(errno))));
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

// Reads back the kinds that sqlite::open_error() sets: InvalidData for a damaged file, Os with
// ENOSPC for a full disk. Other errors give nullopt.
std::optional<DatabaseFault> database_fault(const Error& e) {
  const auto* io = e.get<error::Io>();
  if (io == nullptr) return std::nullopt;
  if (io->io.kind == io::Error::Kind::InvalidData) return DatabaseFault::Damaged;
  if (io->io.kind == io::Error::Kind::Os && io->io.os_code == ENOSPC) return DatabaseFault::Full;
  return std::nullopt;
}

// Renames the database and its companion files under one new name and returns that name. The first
// failed rename ends it with an error.
Result<std::string> keep_database_aside(const std::string& path,
                                        std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = fmt::format("{}.damaged-{}", path, stamp);
  constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};
  auto taken = [](const std::string& name) {
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling link still counts as taken.
    return std::filesystem::symlink_status(name, ec).type() !=
           std::filesystem::file_type::not_found;
  };
  // A name none of the four files has yet.
  std::string aside = base;
  // If the stamped name or one of its companions exists, the next tries end in -2, -3 and so on.
  for (int n = 2;; ++n) {
    bool free = !taken(aside);
    for (const char* c : kCompanions) free = free && !taken(aside + c);
    if (free) break;
    aside = fmt::format("{}-{}", base, n);
  }
  // The database first: once it is aside, a fresh start can't take its
  // companions for its own.
  auto move = [](const std::string& from, const std::string& to) -> Result<void> {
    // RENAME_NOREPLACE makes the rename fail if the target appeared after the check above, where a
    // plain rename would overwrite it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      return std::unexpected(Error::invalid(
          fmt::format("{} couldn't be renamed to {}: {}.", from, to, std::strerror(errno))));
    }
    return {};
  };
  TRY(move(path, aside));
  // SQLite finds these files by the database's name plus the suffix, so they take the same new
  // name and still belong to it. Those that don't exist are passed over.
  for (const char* c : kCompanions) {
    if (taken(path + c)) TRY(move(path + c, aside + c));
  }
  return aside;
}

// The name pattern shown here repeats the one built in keep_database_aside(); change both
// together.
std::string damaged_database_text(const std::string& path, const std::string& reason) {
  return fmt::format(
      "Its database {} is damaged: {}.\n\nCorvalent can keep the file aside, renamed to "
      "{}.damaged-<date and time>, and start with a new database. The list of recent "
      "repositories, the workspaces, identities and settings then start empty; no repository "
      "is touched.",
      path, reason, std::filesystem::path(path).filename().string());
}

std::string full_disk_text(const std::string& folder, const std::string& reason) {
  return fmt::format(
      "The disk that holds its data folder {} is full: {}.\n\nFree some space on it and "
      "start Corvalent again.",
      folder, reason);
}

}  // namespace corvalent::startup
