// The commands that open a repository and read its history.

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "corvalent/blame.hpp"
#include "corvalent/desktop/marks.hpp"
#include "corvalent/diff.hpp"
#include "corvalent/fsx.hpp"
#include "corvalent/log.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/status.hpp"
#include "corvalent/summary.hpp"
#include "families.hpp"

namespace corvalent::commands::detail {
namespace {

// The most rows one history page holds. The page asks for 200 at a time; a
// caller that asks for more still gets a reply that is written, sent and
// parsed in a few milliseconds, while the log lock is held to copy it.
constexpr std::uint64_t kPageLimit = 2000;

// The summary the page opens a repository with, its remotes from the
// state's listing.
Result<repo::RepoInfo> info_of(state::AppState& state, const repo::Repo& repo) {
  return summary::info(repo, [&state, &repo] { return state.remotes(repo); });
}

// The summary of a location not resolved yet that looks like the top of its
// work tree (a `.git` in it, on this machine): HEAD and the remotes are read
// from the folder while it resolves, so the reply waits for one git run
// rather than two. The folder is watched first, as for the reads in turn.
// None when it doesn't look like a top, resolves to another folder, or no
// thread can be had: the caller then resolves and reads in turn.
std::optional<Result<repo::RepoInfo>> read_while_resolving(Call& c, const Location& at) {
  auto& state = c.state();
  const std::string& location = at.text;
  if (at.remote() || state.cached_repo(location) || !fsx::stat(at.child("/.git")).exists) {
    return std::nullopt;
  }
  auto& watchers = state.watchers();
  const bool watched = watchers.contains(location);
  watchers.watch(c.app_ptr(), at);
  // HEAD's and the remotes' reads run git in the folder alone; the summary
  // of the folder is that of its repository once it resolves to it.
  const repo::Repo here(at, Location{});
  std::future<Result<repo::RepoInfo>> read;
  try {
    read = std::async(std::launch::async, [&state, here] { return info_of(state, here); });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  auto repo = state.repo(at);
  auto info = read.get();
  if (repo && repo->path == location) return info;
  // Not a repository, or a folder inside another one's work tree (its `.git`
  // no git directory): what was read here is not kept.
  if (!watched) watchers.remove(location);
  state.invalidate(location);
  if (!repo) return std::unexpected(repo.error());
  return std::nullopt;
}

void open_repo(Call& c) {
  static std::atomic<bool> marked{false};
  marks::mark_once(marked, "open-repo-start");
  auto path = c.text("path");
  if (c.failed()) return;
  const Location at = Location::parse(path);
  auto info = read_while_resolving(c, at);
  if (!info) {
    // Resolved through the state's cache, which every later command of this
    // repository reads (the first history page, sent beside the open, too).
    auto repo = c.state().repo(at);
    if (!repo) return c.reply(Result<void>(std::unexpected(repo.error())));
    // Watched before its facts are read: the watch's first event then tells
    // of no change those reads could have missed, and they stay cached.
    c.state().watchers().watch(c.app_ptr(), repo->at);
    info = info_of(c.state(), *repo);
  }
  // A cached resolution that no longer reads is resolved afresh next time.
  if (!*info) c.state().forget_repo(path);
  // Recorded in the recent list once the reply is out; a read of the list
  // made meanwhile waits for it.
  std::optional<recent::Recent::Touch> touch;
  if (*info) touch.emplace(c.state().recent().touch_after((*info)->path, (*info)->name));
  c.reply(*info);
  static std::atomic<bool> replied{false};
  marks::mark_once(replied, "open-repo-replied");
}

void repo_info(Call& c) {
  c.state().watchers().watch(c.app_ptr(), c.where());
  if (auto info = read_while_resolving(c, c.where())) return c.reply(*info);
  if (auto repo = c.repo()) c.reply(info_of(c.state(), *repo));
}

void recent_repos(Call& c) {
  c.reply(c.state().recent().list());
}

// Takes the repository and its loaded history; the body gets both.
template <class Body>
void with_log(Call& c, Body body) {
  auto repo = c.repo();
  if (!repo) return;
  auto log = c.state().log(*repo, c.location());
  if (!log) return c.reply(Result<void>(std::unexpected(log.error())));
  body(*repo, **log);
}

void log_page(Call& c) {
  static std::atomic<bool> started{false};
  static std::atomic<bool> replied{false};
  marks::mark_once(started, "log-page-start");
  auto offset = c.u64("offset");
  auto limit = c.u64("limit");
  with_log(c, [&](const repo::Repo&, const log::Log& log) {
    c.reply(log.page(offset, std::min(limit, kPageLimit)));
    marks::mark_once(replied, "log-page-replied");
  });
}

void log_row_of(Call& c) {
  auto rev = c.text("rev");
  with_log(c, [&](const repo::Repo& repo, const log::Log& log) { c.reply(log.row_of(repo, rev)); });
}

// The latest search of each window. The page uses only the reply of a
// window's latest search, so a newer one stops the git of the one it
// replaces, running or still waiting its turn.
class Searches {
 public:
  std::shared_ptr<process::Cancel> replace(const std::string& window) {
    auto mine = std::make_shared<process::Cancel>();
    std::shared_ptr<process::Cancel> older;
    {
      std::lock_guard lock(mu_);
      older = std::exchange(latest_[window], mine);
    }
    if (older) older->raise();
    return mine;
  }

  // Stops the window's search, if one runs or waits: its reply is no longer
  // wanted (the find bar closed).
  void end(const std::string& window) {
    std::shared_ptr<process::Cancel> running;
    {
      std::lock_guard lock(mu_);
      if (auto it = latest_.find(window); it != latest_.end()) {
        running = std::move(it->second);
        latest_.erase(it);
      }
    }
    if (running) running->raise();
  }

  // Forgets the window's search once it has replied, unless replaced.
  void done(const std::string& window, const process::Cancel* search) {
    std::lock_guard lock(mu_);
    if (auto it = latest_.find(window); it != latest_.end() && it->second.get() == search) {
      latest_.erase(it);
    }
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<process::Cancel>> latest_;
};

Searches& searches() {
  static auto* s = new Searches;  // lives as long as the process
  return *s;
}

void log_search_arrives(Request& request) {
  request.cancel = searches().replace(request.window);
}

void log_search(Call& c) {
  auto filter = c.record<log::LogFilter>("filter", read_log_filter);
  const process::Cancel* cancel = c.cancel();
  with_log(c, [&](const repo::Repo& repo, const log::Log& log) {
    auto found = log.search(repo, filter, cancel);
    if (cancel && cancel->raised()) {
      found = std::unexpected(Error::invalid("A newer search replaced this one."));
    }
    c.reply(found);
  });
  searches().done(c.window(), cancel);
}

void log_search_end(Call& c) {
  searches().end(c.window());
  c.reply(Result<void>{});
}

// A commit's detail; its labels are those of the history's row when the
// loaded history is fresh (as a history read would serve it), else those of
// the listing of every ref the refresh shares, so that a click on a commit
// lists no refs of its own.
void commit_detail(Call& c) {
  auto oid = c.text("oid");
  auto repo = c.repo();
  if (!repo) return;
  auto log = c.state().fresh_log(c.location());
  diff::KnownLabels known;
  log::RefMap labels;
  if (log) {
    known = [&log](std::string_view full) -> std::optional<std::vector<types::RefLabel>> {
      // Every ref's commit is a row: one that is not has no labels.
      auto row = log->find(full);
      if (!row) return std::vector<types::RefLabel>{};
      return log->row(*row).refs;
    };
  } else if (auto listing = c.state().refs(*repo)) {
    if (auto refs = log::snapshot(*repo, **listing)) {
      labels = std::move(refs->labels);
      known = [&labels](std::string_view full) -> std::optional<std::vector<types::RefLabel>> {
        auto it = labels.find(std::string(full));
        if (it == labels.end()) return std::vector<types::RefLabel>{};
        return it->second;
      };
    }
  }
  c.reply(diff::commit_detail(*repo, oid, known));
}

// A long diff comes cut unless the page asks for the whole of it.
void commit_file_diff(Call& c) {
  auto oid = c.text("oid");
  auto path = c.text("path");
  auto whole = c.opt_bool("whole");
  auto repo = c.repo();
  if (!repo) return;
  c.reply(diff::commit_file_diff(*repo, oid, path,
                                 whole == true ? diff::kWholeDiff : diff::kShownDiffBytes));
}

constexpr auto kRead = Drop::Never;

constexpr Command with_arrival(Command c, void (*arrive)(Request&)) {
  c.arrive = arrive;
  return c;
}

constexpr std::array kCommands = {
    repo_task("repo_info", {"repo"}, kRead, repo_info),
    // HEAD, its upstream and the distance to it alone: the summary without
    // the remotes, for a change that can't have changed those.
    repo_task("repo_head", {"repo"}, kRead, on_repo<status::head>),
    state_task("recent_repos", {}, recent_repos),
    state_task("open_repo", {"path"}, open_repo),
    repo_task("log_page", {"repo", "offset", "limit"}, kRead, log_page),
    repo_task("log_row_of", {"repo", "rev"}, kRead, log_row_of),
    with_arrival(repo_task("log_search", {"repo", "filter"}, kRead, log_search),
                 log_search_arrives),
    immediate("log_search_end", Needs::Nothing, {}, log_search_end),
    repo_task("file_history", {"repo", "path", "limit"}, kRead, on_repo<log::file_history>),
    repo_task("is_ancestor", {"repo", "oid", "rev"}, kRead, on_repo<log::is_ancestor>),
    repo_task("blame", {"repo", "path", opt("rev")}, kRead, on_repo<blame::blame>),
    repo_task("commit_detail", {"repo", "oid"}, kRead, commit_detail),
    repo_task("commit_file_diff", {"repo", "oid", "path", opt("whole")}, kRead, commit_file_diff),
};
static_assert(well_formed(kCommands), "rows and keys named once, \"repo\" first where needed");

}  // namespace

std::span<const Command> repository_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
