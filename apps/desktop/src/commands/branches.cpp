// The commands that list and change branches and stashes, and exchange
// commits with the remotes.

#include <array>

#include "corvalent/branch.hpp"
#include "corvalent/remote.hpp"
#include "corvalent/stash.hpp"
#include "families.hpp"

namespace corvalent::commands::detail {
namespace {

// The reply is the undo entry (null when none was recorded), so the notice
// offers exactly the entry this delete made.
void delete_branch(Call& c) {
  auto name = c.text("name");
  auto force = c.opt_bool("force");
  if (auto repo = c.repo()) c.reply(branch::delete_branch(*repo, name, force.value_or(false)));
}

void stash_push(Call& c) {
  auto message = c.opt_text("message");
  // git takes a stash's message on its command line only.
  if (message && message->size() > kNameLimit) {
    return c.reply(Result<void>(std::unexpected(Error::invalid("That message is too long."))));
  }
  if (auto repo = c.repo()) c.reply(stash::push(*repo, message));
}

// The reply's text is written row by row while git lists (100,000s of
// stashes in the benchmark), so it is ready when git ends; the same text as
// the list's JSON form.
void stashes(Call& c) {
  auto repo = c.repo();
  if (!repo) return;
  std::string json = "[";
  auto listed = stash::each(*repo, [&](const stash::StashEntry& e) {
    if (json.size() > 1) json += ',';
    write_json(json, e);
  });
  if (!listed) return c.reply(Result<void>(std::unexpected(listed.error())));
  json += ']';
  c.resolve_json(std::move(json));
}

constexpr auto kChanged = Drop::OnSuccess;

constexpr std::array kCommands = {
    repo_task("branches", "repo", Drop::Never, on_repo<branch::list>),
    repo_task("create_branch", "repo name start? checkout", kChanged, on_repo<branch::create>),
    repo_task("switch_branch", "repo name", kChanged, on_repo<branch::switch_branch>),
    repo_task("delete_branch", "repo name force?", kChanged, delete_branch),
    repo_task("checkout_remote", "repo remoteBranch localName?", kChanged,
              on_repo<branch::checkout_remote>),
    repo_task("stashes", "repo", Drop::Never, stashes),
    repo_task("stash_push", "repo message?", kChanged, stash_push),
    repo_task("stash_apply", "repo index oid pop", kChanged, on_repo<stash::apply>),
    repo_task("stash_drop", "repo index oid", kChanged, on_repo<stash::drop>),
    repo_task("fetch", "repo", kChanged, on_repo<remote::fetch>),
    repo_task("push", "repo", kChanged, on_repo<remote::push>),
};

}  // namespace

std::span<const Command> branch_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
