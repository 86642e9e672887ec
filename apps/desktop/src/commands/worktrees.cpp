// The commands of worktrees, their settings, submodules and LFS.

#include <array>

#include "corvalent/submodule.hpp"
#include "corvalent/worktree.hpp"
#include "table.hpp"

namespace corvalent::commands::detail {
namespace {

std::string setup_payload(const worktree::WorktreeSetupEvent& e) {
  std::string out;
  ObjectWriter(out)
      .field("worktree", e.worktree)
      .field("step", e.step)
      .field("status", e.status)
      .field("output", e.output)
      .field("done", e.done);
  return out;
}

// The settings record with a missing pattern read as the default one (the
// record form alone leaves it empty, which set_settings would refuse).
Read<worktree::WorktreeSettings> read_settings(const Json& j) {
  auto settings = read_worktree_settings(j);
  if (settings && ((j.is_object() && !j.contains("pathPattern")) || (j.is_array() && j.empty()))) {
    settings->path_pattern = worktree::kDefaultPattern;
  }
  return settings;
}

void worktree_settings_cmd(Request& req) {
  Frame f(req);
  if (auto repo = f.repo_only())
    f.reply(Result<worktree::WorktreeSettings>(worktree::settings(*repo)));
}

void worktree_disk_usage(Request& req) {
  Frame f(req);
  auto path = f.text("path");
  if (f.failed()) return;
  f.reply(worktree::disk_usage(path));
}

void worktrees_cmd(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto detail = f.opt_bool("detail");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(worktree::list_with(*repo, detail.value_or(true)));
}

void prune_worktrees(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto paths = f.strings("paths");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(worktree::prune(*repo, paths));
}

void remove_worktree(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto path = f.text("path");
  auto force = f.boolean("force");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(worktree::remove(*repo, path, force));
}

void add_worktree(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  auto opts = f.record<worktree::NewWorktree>("opts", read_new_worktree);
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  auto added = worktree::add(*repo, opts);
  if (!added) return f.reply(added);
  state->invalidate(location);
  if (opts.run_recipe) {
    auto recipe = worktree::settings(*repo).recipe;
    auto main = worktree::main_path(*repo);
    if (!main) return f.reply(Result<void>(std::unexpected(main.error())));
    // The set-up outlives the command; it keeps the handle alive for its
    // events and sends each one to every window.
    worktree::start_setup(worktree::SetupInputs{.main_path = std::move(*main),
                                                .worktree_path = added->path,
                                                .recipe = std::move(recipe)},
                          [app = f.app_ptr()](const worktree::WorktreeSetupEvent& e) {
                            app->emit_all("worktree-setup", setup_payload(e));
                          });
  }
  f.reply(added);
}

void worktree_path_for(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto branch = f.text("branch");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(worktree::path_for(*repo, branch));
}

void set_worktree_settings(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto settings = f.record<worktree::WorktreeSettings>("settings", read_settings);
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(worktree::set_settings(*repo, settings));
}

void submodules_cmd(Request& req) {
  Frame f(req);
  if (auto repo = f.repo_only()) f.reply(submodule::list(*repo));
}

void submodule_update(Request& req) {
  Frame f(req);
  f.state();
  auto location = f.text("repo");
  auto paths = f.opt_strings("paths");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(submodule::update(*repo, paths));
}

void lfs_info(Request& req) {
  Frame f(req);
  if (auto repo = f.repo_only()) f.reply(Result<submodule::LfsInfo>(submodule::lfs_info(*repo)));
}

void lfs_pull(Request& req) {
  Frame f(req);
  if (auto repo = f.repo_only()) f.reply(submodule::lfs_pull(*repo));
}

constexpr std::array kCommands = {
    Command{"worktree_settings", false, worktree_settings_cmd},
    Command{"worktree_disk_usage", false, worktree_disk_usage},
    Command{"worktrees", false, worktrees_cmd},
    Command{"prune_worktrees", false, prune_worktrees},
    Command{"remove_worktree", false, remove_worktree},
    Command{"add_worktree", false, add_worktree},
    Command{"worktree_path_for", false, worktree_path_for},
    Command{"set_worktree_settings", false, set_worktree_settings},
    Command{"submodules", false, submodules_cmd},
    Command{"submodule_update", false, submodule_update},
    Command{"lfs_info", false, lfs_info},
    Command{"lfs_pull", false, lfs_pull},
};

}  // namespace

std::span<const Command> worktrees_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
