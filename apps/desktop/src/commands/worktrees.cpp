// The commands of worktrees, their settings, submodules and LFS.

#include <array>

#include "corvalent/process.hpp"
#include "corvalent/submodule.hpp"
#include "corvalent/worktree.hpp"
#include "families.hpp"

namespace corvalent::commands::detail {
namespace {

void worktree_disk_usage(Call& c) {
  auto path = c.text("path");
  if (c.failed()) return;
  c.reply(worktree::disk_usage(path));
}

// The list decorates the sidebar and the board: it runs at a lower priority,
// so that a click's diff and the page's drawing come first. Its details run
// a status in every worktree, and even the plain list asks which branches are
// merged, which walks the history.
// With `ownStatus` false the current worktree's status is left out: the
// page fills that row from the status it has read itself.
void worktrees_cmd(Call& c) {
  auto detail = c.opt_bool("detail").value_or(true);
  auto own_status = c.opt_bool("ownStatus").value_or(true);
  auto repo = c.repo();
  if (!repo) return;
  // Its branches come from the listing of every ref the open or refresh
  // shares; one that failed leaves the rows without their branches' states.
  auto listing = c.state().refs(*repo);
  const refs::Listing* refs = listing ? listing->get() : nullptr;
  static const refs::Listing kNone;
  c.reply(process::at_low_priority(
      [&] { return worktree::list_with(*repo, detail, own_status, refs ? refs : &kNone); }));
}

void add_worktree(Call& c) {
  auto opts = c.record<worktree::NewWorktree>("opts", read_new_worktree);
  auto repo = c.repo();
  if (!repo) return;
  auto added = worktree::add(*repo, opts);
  if (!added || !opts.run_recipe) return c.reply(added);
  auto recipe = worktree::settings(*repo).recipe;
  auto main = worktree::main_path(*repo);
  if (!main) return c.reply_after_change(main.error());
  // The set-up outlives the command; it keeps the handle alive for its
  // events and sends each one to every window.
  worktree::start_setup(
      worktree::SetupInputs{
          .main_path = std::move(*main), .worktree_path = added->path, .recipe = std::move(recipe)},
      [app = c.app_ptr()](const worktree::WorktreeSetupEvent& e) {
        app->emit_all("worktree-setup", to_json(e));
      });
  c.reply(added);
}

constexpr auto kRead = Drop::Never;

constexpr std::array kCommands = {
    repo_task("worktree_settings", {"repo"}, kRead, on_repo<worktree::settings>),
    plain_task("worktree_disk_usage", {"path"}, worktree_disk_usage),
    repo_task("worktrees", {"repo", opt("detail"), opt("ownStatus")}, kRead, worktrees_cmd),
    repo_task("prune_worktrees", {"repo", "paths"}, kRead, on_repo<worktree::prune>),
    repo_task("remove_worktree", {"repo", "path", "force"}, kRead, on_repo<worktree::remove>),
    repo_task("add_worktree", {"repo", "opts"}, Drop::OnSuccess, add_worktree),
    repo_task("worktree_path_for", {"repo", "branch"}, kRead, on_repo<worktree::path_for>),
    repo_task("set_worktree_settings", {"repo", "settings"}, kRead,
              on_repo<worktree::set_settings>),
    repo_task("submodules", {"repo"}, kRead, on_repo<submodule::list>),
    repo_task("submodule_update", {"repo", opt("paths")}, kRead, on_repo<submodule::update>),
    repo_task("lfs_info", {"repo"}, kRead, on_repo<submodule::lfs_info>),
    repo_task("lfs_pull", {"repo"}, kRead, on_repo<submodule::lfs_pull>),
};
static_assert(well_formed(kCommands), "rows and keys named once, \"repo\" first where needed");

}  // namespace

std::span<const Command> worktrees_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
