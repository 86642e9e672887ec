// The commands that show and change the working tree and the index.

#include <fmt/format.h>

#include <array>

#include "corvalent/desktop/commands/workspaces.hpp"
#include "corvalent/diff.hpp"
#include "corvalent/stage.hpp"
#include "corvalent/status.hpp"
#include "table.hpp"

namespace corvalent::commands::detail {
namespace {

constexpr std::string_view kMoved = "That change has moved. Refresh and try again.";

void status_cmd(Request& req) {
  Frame f(req);
  if (auto repo = f.repo_only()) f.reply(status::changes(*repo));
}

void file_diff(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto path = f.path("path");
  auto side = f.record<status::ChangeSide>("side", read_change_side);
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  auto raw = diff::raw_file(*repo, path, side == status::ChangeSide::Staged);
  if (!raw) return f.reply(Result<void>(std::unexpected(raw.error())));
  f.reply(Result<diff::FileDiff>(diff::to_file_diff(raw->first, raw->second)));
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
void hunk_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto path = f.path("path");
  auto hunk = f.u64("hunk");
  auto expect = f.opt_text("expect");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  if (auto c = check_expected_hunk(*repo, path, Staged, hunk, expect); !c) return f.reply(c);
  if constexpr (Staged) {
    f.reply(stage::unstage_hunk(*repo, path, hunk));
  } else {
    f.reply(stage::stage_hunk(*repo, path, hunk));
  }
}

template <bool Staged>
void files_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto paths = f.paths("paths");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  if constexpr (Staged) {
    f.reply(stage::unstage_files(*repo, paths));
  } else {
    f.reply(stage::stage_files(*repo, paths));
  }
}

std::string who(const std::optional<std::string>& name, const std::optional<std::string>& email) {
  return fmt::format("{} <{}>", name ? *name : "no name", email ? *email : "no email");
}

void commit_cmd(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  auto message = f.text("message");
  auto amend = f.boolean("amend");
  auto force = f.opt_bool("force");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  if (force != true) {
    auto check = check_identity(*state, *repo);
    if (check.mismatch && check.expected) {
      const auto& e = *check.expected;
      return f.reply(Result<void>(std::unexpected(Error::identity_mismatch(
          fmt::format("This repo expects {} ({}), but git would commit as {}.", e.label,
                      who(e.name, e.email), who(check.current.name, check.current.email))))));
    }
  }
  f.reply_changed(location, stage::commit(*repo, message, amend));
}

constexpr std::array kCommands = {
    Command{"status", false, status_cmd},
    Command{"file_diff", false, file_diff},
    Command{"stage_hunk", false, hunk_cmd<false>},
    Command{"unstage_hunk", false, hunk_cmd<true>},
    Command{"stage_files", false, files_cmd<false>},
    Command{"unstage_files", false, files_cmd<true>},
    Command{"commit", false, commit_cmd},
};

}  // namespace

std::span<const Command> working_tree_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
