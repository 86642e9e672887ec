// Which workspace and identity apply to a repository, and the commands that
// keep workspaces, identities and repository tags.

#include "corvalent/desktop/commands/workspaces.hpp"

#include <array>

#include "corvalent/desktop/launch.hpp"
#include "corvalent/desktop/windows.hpp"
#include "table.hpp"

namespace corvalent::commands {

std::optional<rules::Workspace> workspace_for(const state::AppState& state,
                                              const repo::Repo& repo) {
  const auto& store = state.store();
  auto facts = rules::RepoFacts::of(repo, store.repo_tags(repo.path));
  auto workspaces = store.workspaces();
  for (auto& w : workspaces) {
    for (const auto& listed : w.repos) {
      if (listed == facts.path) return std::move(w);
    }
  }
  for (auto& w : workspaces) {
    for (const auto& rule : w.rules) {
      if (rules::rule_matches(rule.kind, rule.pattern, facts)) return std::move(w);
    }
  }
  return std::nullopt;
}

std::string window_label_for(const app::Handle& handle, const repo::Repo& repo,
                             std::string_view fallback) {
  auto state = handle.state();
  if (!state) return std::string(fallback);
  if (auto w = workspace_for(*state, repo)) return "ws-" + w->id;
  return std::string(fallback);
}

rules::IdentityCheck check_identity(const state::AppState& state, const repo::Repo& repo) {
  auto workspace = workspace_for(state, repo);
  return rules::check(repo, state.store().expected_identity(repo.path, workspace));
}

namespace detail {
namespace {

const std::string kWorkspacePrefix = "ws-";

void set_repo_tags(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  auto tags = f.strings("tags");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(state->store().set_repo_tags(repo->path, tags));
}

void repo_tags(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(Result<std::vector<std::string>>(state->store().repo_tags(repo->path)));
}

void open_workspace(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto id = f.text("id");
  if (f.failed()) return;
  auto workspace = state->store().workspace(id);
  if (!workspace) {
    return f.reply(
        Result<void>(std::unexpected(Error::invalid("That workspace no longer exists."))));
  }
  std::string query;
  if (!workspace->repos.empty()) query = launch::repo_query(workspace->repos.front());
  auto shown = f.app().show_window(kWorkspacePrefix + id, query);
  if (!shown) {
    return f.reply(Result<void>(std::unexpected(Error::invalid(shown.error().message()))));
  }
  f.reply(Result<void>());
}

void workspace_for_cmd(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(Result<std::optional<rules::Workspace>>(workspace_for(*state, *repo)));
}

void current_workspace(Request& req) {
  Frame f(req);
  auto* state = f.state();
  if (f.failed()) return;
  std::optional<rules::Workspace> found;
  if (f.window().starts_with(kWorkspacePrefix)) {
    found = state->store().workspace(std::string_view(f.window()).substr(kWorkspacePrefix.size()));
  }
  f.reply(Result<std::optional<rules::Workspace>>(std::move(found)));
}

void delete_workspace(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto id = f.text("id");
  if (f.failed()) return;
  auto deleted = state->store().delete_workspace(id);
  if (!deleted) return f.reply(deleted);
  // The window's own close request, so the shell records it as closed.
  auto label = kWorkspacePrefix + id;
  if (f.app().window_open(label)) f.app().close_window(label);
  f.reply(Result<void>());
}

void save_workspace(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto workspace = f.record<rules::Workspace>("workspace", read_workspace);
  if (f.failed()) return;
  f.reply(state->store().save_workspace_within(std::move(workspace)));
}

void workspaces(Request& req) {
  Frame f(req);
  auto* state = f.state();
  if (f.failed()) return;
  f.reply(Result<std::vector<rules::Workspace>>(state->store().workspaces()));
}

void set_repo_identity(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  auto identity_id = f.opt_text("identityId");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  const auto& store = state->store();
  if (identity_id && !store.identity(*identity_id)) {
    return f.reply(
        Result<void>(std::unexpected(Error::invalid("That identity no longer exists."))));
  }
  if (auto pinned = store.set_repo_identity(repo->path, identity_id); !pinned) {
    return f.reply(pinned);
  }
  auto expected = store.expected_identity(repo->path, workspace_for(*state, *repo));
  if (!expected) return f.reply(Result<void>());
  f.reply(rules::apply(*repo, expected->first));
}

void identity_check(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto location = f.text("repo");
  if (f.failed()) return;
  auto repo = f.resolve(location);
  if (!repo) return;
  f.reply(Result<rules::IdentityCheck>(check_identity(*state, *repo)));
}

void delete_identity(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto id = f.text("id");
  if (f.failed()) return;
  f.reply(state->store().delete_identity(id));
}

void save_identity(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto identity = f.record<rules::IdentityProfile>("identity", read_identity);
  if (f.failed()) return;
  f.reply(state->store().save_identity(std::move(identity)));
}

void identities(Request& req) {
  Frame f(req);
  auto* state = f.state();
  if (f.failed()) return;
  f.reply(Result<std::vector<rules::IdentityProfile>>(state->store().identities()));
}

constexpr std::array kCommands = {
    Command{"set_repo_tags", false, set_repo_tags},
    Command{"repo_tags", false, repo_tags},
    Command{"open_workspace", false, open_workspace},
    Command{"workspace_for", false, workspace_for_cmd},
    Command{"current_workspace", false, current_workspace},
    Command{"delete_workspace", false, delete_workspace},
    Command{"save_workspace", false, save_workspace},
    Command{"workspaces", false, workspaces},
    Command{"set_repo_identity", false, set_repo_identity},
    Command{"identity_check", false, identity_check},
    Command{"delete_identity", false, delete_identity},
    Command{"save_identity", false, save_identity},
    Command{"identities", false, identities},
};

}  // namespace

std::span<const Command> workspace_commands() {
  return kCommands;
}

}  // namespace detail
}  // namespace corvalent::commands
