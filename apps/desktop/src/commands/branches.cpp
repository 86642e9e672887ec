// The commands that list and change branches, and exchange commits with the
// remotes.

#include <array>

#include "corvalent/branch.hpp"
#include "corvalent/remote.hpp"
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

constexpr auto kChanged = Drop::OnSuccess;

constexpr std::array kCommands = {
    repo_task("branches", {"repo"}, Drop::Never, on_refs<branch::list_from>),
    repo_task("create_branch", {"repo", "name", opt("start"), "checkout"}, kChanged,
              on_repo<branch::create>),
    repo_task("switch_branch", {"repo", "name"}, kChanged, on_repo<branch::switch_branch>),
    repo_task("delete_branch", {"repo", "name", opt("force")}, kChanged, delete_branch),
    repo_task("checkout_remote", {"repo", "remoteBranch", opt("localName")}, kChanged,
              on_repo<branch::checkout_remote>),
    repo_task("fetch", {"repo"}, kChanged, on_repo<remote::fetch>),
    repo_task("push", {"repo"}, kChanged, on_repo<remote::push>),
};
static_assert(well_formed(kCommands), "rows and keys named once, \"repo\" first where needed");

}  // namespace

std::span<const Command> branch_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
