// The commands that open a repository and read its history.

#include <algorithm>
#include <array>

#include "corvalent/blame.hpp"
#include "corvalent/desktop/commands/families.hpp"
#include "corvalent/diff.hpp"
#include "corvalent/log.hpp"
#include "table.hpp"

namespace corvalent::commands {

Result<repo::Repo> locate_repo(std::string_view location) {
  return state::resolve(location);
}

namespace detail {
namespace {

// The most rows one history page holds.
constexpr std::uint64_t kPageLimit = 2000;

void open_repo(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto path = f.text("path");
  if (f.failed()) return;
  auto repo = locate_repo(path);
  if (!repo) return f.reply(Result<void>(std::unexpected(repo.error())));
  auto info = repo->info();
  if (info) {
    state->recent().touch(info->path, info->name);
    state->watchers().watch(f.app_ptr(), repo->path);
  }
  f.reply(info);
}

void repo_info(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  if (f.failed()) return;
  state->watchers().watch(f.app_ptr(), location);
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(repo->info());
}

void recent_repos(Request& req) {
  Frame f(req);
  auto* state = f.state();
  if (f.failed()) return;
  f.reply(Result<std::vector<recent::RecentRepo>>(state->recent().list()));
}

// Resolves `repo` and reads its loaded history; the body gets both.
template <class Body>
void with_log(Frame& f, const std::string& location, Body body) {
  auto repo = f.resolve(location);
  if (!repo) return;
  auto log = f.state()->log(*repo, location);
  if (!log) return f.reply(Result<void>(std::unexpected(log.error())));
  body(*repo, **log);
}

void log_page(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto offset = f.u64("offset");
  auto limit = f.u64("limit");
  if (f.failed()) return;
  with_log(f, location, [&](const repo::Repo&, const log::Log& log) {
    f.reply(Result<log::LogPage>(log.page(offset, std::min(limit, kPageLimit))));
  });
}

void log_row_of(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto rev = f.text("rev");
  if (f.failed()) return;
  with_log(f, location, [&](const repo::Repo& repo, const log::Log& log) {
    f.reply(Result<std::optional<std::uint32_t>>(log.row_of(repo, rev)));
  });
}

void log_search(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto filter = f.record<log::LogFilter>("filter", read_log_filter);
  if (f.failed()) return;
  with_log(f, location,
           [&](const repo::Repo& repo, const log::Log& log) { f.reply(log.search(repo, filter)); });
}

void file_history(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto path = f.path("path");
  auto limit = f.u64("limit");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(log::file_history(*repo, path, limit));
}

void blame_file(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto path = f.path("path");
  auto rev = f.opt_text("rev");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(blame::blame(*repo, path, rev));
}

void commit_detail(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto oid = f.text("oid");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(diff::commit_detail(*repo, oid));
}

void commit_file_diff(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto oid = f.text("oid");
  auto path = f.path("path");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(diff::commit_file_diff(*repo, oid, path));
}

constexpr std::array kCommands = {
    Command{"repo_info", false, repo_info},
    Command{"recent_repos", false, recent_repos},
    Command{"open_repo", false, open_repo},
    Command{"log_page", false, log_page},
    Command{"log_row_of", false, log_row_of},
    Command{"log_search", false, log_search},
    Command{"file_history", false, file_history},
    Command{"blame", false, blame_file},
    Command{"commit_detail", false, commit_detail},
    Command{"commit_file_diff", false, commit_file_diff},
};

}  // namespace

std::span<const Command> repository_commands() {
  return kCommands;
}

}  // namespace detail
}  // namespace corvalent::commands
