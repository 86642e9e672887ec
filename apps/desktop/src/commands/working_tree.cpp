// The commands that show and change the working tree and the index.

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "corvalent/desktop/marks.hpp"
#include "corvalent/desktop/workspaces.hpp"
#include "corvalent/diff.hpp"
#include "corvalent/process.hpp"
#include "corvalent/stage.hpp"
#include "corvalent/status.hpp"
#include "families.hpp"

namespace corvalent::commands::detail {
namespace {

constexpr std::string_view kMoved = "That change has moved. Refresh and try again.";

// A long diff comes cut unless the page asks for the whole of it.
void file_diff(Call& c) {
  auto path = c.text("path");
  auto side = c.record<status::ChangeSide>("side", read_change_side);
  auto whole = c.opt_bool("whole");
  auto repo = c.repo();
  if (!repo) return;
  c.reply(diff::file_diff(*repo, path, side == status::ChangeSide::Staged,
                          whole == true ? diff::kWholeDiff : diff::kShownDiffBytes));
}

// When the page says which hunk it showed (its "@@" line), the hunk now at
// that index must still be that one: a file changed in between could
// otherwise get another hunk staged than the one the user chose.
Result<void> check_expected_hunk(const repo::Repo& repo, const std::string& path, bool staged,
                                 std::uint64_t hunk, const std::optional<std::string>& expect) {
  if (!expect) return {};
  auto raw = TRY(diff::raw_file(repo, path, staged));
  const auto& hunks = raw.first.hunks;
  if (hunk >= hunks.size() || hunks[hunk].lines.empty() || hunks[hunk].lines.front() != *expect) {
    return std::unexpected(Error::invalid(std::string(kMoved)));
  }
  return {};
}

template <bool Staged>
void hunk_cmd(Call& c) {
  auto path = c.text("path");
  auto hunk = c.u64("hunk");
  auto expect = c.opt_text("expect");
  auto repo = c.repo();
  if (!repo) return;
  if (auto checked = check_expected_hunk(*repo, path, Staged, hunk, expect); !checked) {
    return c.reply(checked);
  }
  c.reply(Staged ? stage::unstage_hunk(*repo, path, hunk) : stage::stage_hunk(*repo, path, hunk));
}

std::string who(const std::optional<std::string>& name, const std::optional<std::string>& email) {
  return fmt::format("{} <{}>", name ? *name : "no name", email ? *email : "no email");
}

void commit_cmd(Call& c) {
  auto message = c.text("message");
  auto amend = c.boolean("amend");
  auto force = c.opt_bool("force");
  auto repo = c.repo();
  if (!repo) return;
  // Git's identity is read only when one is expected.
  if (force != true) {
    if (auto expected = workspaces::expected_identity(c.state(), *repo)) {
      auto check = rules::check(*repo, expected);
      if (check.mismatch) {
        const auto& e = expected->first;
        return c.reply(Result<void>(std::unexpected(Error::identity_mismatch(
            fmt::format("This repo expects {} ({}), but git would commit as {}.", e.label,
                        who(e.name, e.email), who(check.current.name, check.current.email))))));
      }
    }
  }
  c.reply(stage::commit(*repo, message, amend));
}

constexpr auto kRead = Drop::Never;

// The rows the last `status` of each repository gave, kept for the line
// counts the page asks for next: `status_counts` counts those rows (the ones
// the page shows) and so runs no second whole-tree status beside the page's
// first clicks. Taken by that call; a counts call that finds none reads
// status again.
class LastRows {
 public:
  static LastRows& shared() {
    static auto* rows = new LastRows;  // lives as long as the process
    return *rows;
  }
  void put(const std::string& repo, std::vector<status::Change> rows) {
    std::lock_guard lock(mu_);
    rows_[repo] = std::move(rows);
  }
  std::optional<std::vector<status::Change>> take(const std::string& repo) {
    std::lock_guard lock(mu_);
    auto it = rows_.find(repo);
    if (it == rows_.end()) return std::nullopt;
    auto rows = std::move(it->second);
    rows_.erase(it);
    return rows;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::vector<status::Change>> rows_;
};

// The page's list: one status run, without line counts, so that it shows at
// git's pace; the counts come after it from `status_counts`.
void status_cmd(Call& c) {
  static std::atomic<bool> started{false};
  static std::atomic<bool> read{false};
  static std::atomic<bool> replied{false};
  marks::mark_once(started, "status-start");
  auto repo = c.repo();
  if (!repo) return;
  auto rows = status::changes(*repo, {.counts = false});
  if (!rows) return c.reply(Result<StatusList>(std::unexpected(rows.error())));
  marks::mark_once(read, "status-read");
  StatusList list{std::move(*rows)};
  std::string json = to_json(list);
  // Kept before the reply goes: the page's counts call can come at once.
  LastRows::shared().put(repo->path, std::move(list.rows));
  c.resolve_json(std::move(json));
  marks::mark_once(replied, "status-replied");
}

// The rows with their counts: those of the last list when there is one, else
// read again. The gits run at once, and count so against the run limit.
Result<StatusList> counted_rows(const repo::Repo& repo) {
  auto rows = LastRows::shared().take(repo.path);
  if (!rows) return StatusList{TRY(status::changes(repo, {.at_once = true})), true};
  status::count(repo, *rows, true);
  return StatusList{std::move(*rows), true};
}

// The page shows the rows before their counts: the counting runs at a lower
// priority, so that a click's diff and the page's drawing come first.
void status_counts_cmd(Call& c) {
  auto repo = c.repo();
  if (!repo) return;
  c.reply(process::at_low_priority([&] { return counted_rows(*repo); }));
}
constexpr Command kStatusCounts = [] {
  Command c = repo_task("status_counts", {"repo"}, kRead, status_counts_cmd);
  c.gits = status::kChangesAtOnce;
  return c;
}();

constexpr std::array kCommands = {
    repo_task("status", {"repo"}, kRead, status_cmd),
    kStatusCounts,
    repo_task("file_diff", {"repo", "path", "side", opt("whole")}, kRead, file_diff),
    repo_task("stage_hunk", {"repo", "path", "hunk", opt("expect")}, kRead, hunk_cmd<false>),
    repo_task("unstage_hunk", {"repo", "path", "hunk", opt("expect")}, kRead, hunk_cmd<true>),
    repo_task("stage_files", {"repo", "paths"}, kRead, on_repo<stage::stage_files>),
    repo_task("unstage_files", {"repo", "paths"}, kRead, on_repo<stage::unstage_files>),
    repo_task("commit", {"repo", {"message", kMessageBound}, "amend", opt("force")},
              Drop::OnSuccess, commit_cmd),
};
static_assert(well_formed(kCommands), "rows and keys named once, \"repo\" first where needed");

}  // namespace

std::span<const Command> working_tree_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
