// The commands that list and change branches and stashes, and exchange
// commits with the remotes.

#include <array>

#include "corvalent/branch.hpp"
#include "corvalent/git.hpp"
#include "corvalent/remote.hpp"
#include "corvalent/stash.hpp"
#include "corvalent/text.hpp"
#include "table.hpp"

namespace corvalent::commands::detail {
namespace {

void branches_cmd(Request& req) {
  Frame f(req);
  if (auto repo = f.repo_only()) f.reply(branch::list(*repo));
}

void create_branch(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto name = f.text("name");
  auto start = f.opt_text("start");
  auto checkout = f.boolean("checkout");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply_changed(location, branch::create(*repo, name, start, checkout));
}

template <Result<void> (*Op)(const repo::Repo&, std::string_view)>
void named_branch_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto name = f.text("name");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply_changed(location, Op(*repo, name));
}

void delete_branch_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto name = f.text("name");
  auto force = f.opt_bool("force");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  // The reply is the undo entry (null when none was recorded), so the notice
  // offers exactly the entry this delete made.
  f.reply_changed(location, branch::delete_branch(*repo, name, force.value_or(false)));
}

void checkout_remote(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto remote_branch = f.text("remoteBranch");
  auto local_name = f.opt_text("localName");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply_changed(location, branch::checkout_remote(*repo, remote_branch, local_name));
}

void stashes_cmd(Request& req) {
  Frame f(req);
  if (auto repo = f.repo_only()) f.reply(stash::list(*repo));
}

void stash_push(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto message = f.opt_text("message");
  if (f.failed()) return;
  // git takes a stash's message on its command line only.
  if (message && message->size() > kNameLimit) {
    return f.reply(Result<void>(std::unexpected(Error::invalid("That message is too long."))));
  }
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply_changed(location, stash::push(*repo, message));
}

void stash_apply(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto index = f.u32("index");
  auto pop = f.boolean("pop");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply_changed(location, stash::apply(*repo, index, pop));
}

void stash_drop(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto index = f.u32("index");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply_changed(location, stash::drop(*repo, index));
}

void fetch_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  // With no remote, git fetches nothing and says nothing: say why.
  auto remotes = git::run(repo->path, {"remote"});
  if (remotes && text::trim_unicode(*remotes).empty()) {
    f.reply_changed(location, Result<void>(std::unexpected(
                                  Error::invalid("This repository has no remote to fetch from."))));
    return;
  }
  auto out = git::run(repo->path, {"fetch", "--all", "--prune"});
  f.reply_changed(location,
                  out ? Result<void>() : Result<void>(std::unexpected(std::move(out.error()))));
}

void push_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply_changed(location, remote::push(*repo));
}

constexpr std::array kCommands = {
    Command{"branches", false, branches_cmd},
    Command{"create_branch", false, create_branch},
    Command{"switch_branch", false, named_branch_cmd<branch::switch_branch>},
    Command{"delete_branch", false, delete_branch_cmd},
    Command{"checkout_remote", false, checkout_remote},
    Command{"stashes", false, stashes_cmd},
    Command{"stash_push", false, stash_push},
    Command{"stash_apply", false, stash_apply},
    Command{"stash_drop", false, stash_drop},
    Command{"fetch", false, fetch_cmd},
    Command{"push", false, push_cmd},
};

}  // namespace

std::span<const Command> branch_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
