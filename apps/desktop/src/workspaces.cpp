// Which workspace and identity apply to a repository, and the window it
// belongs in.

#include "corvalent/desktop/workspaces.hpp"

#include "corvalent/text.hpp"

namespace corvalent::workspaces {

// Listed paths are tried across all workspaces before any rule, so a path listed in the last
// workspace wins over a rule in the first. Within each pass the first match in the store's order
// is taken.
std::optional<rules::Workspace> workspace_for(const state::AppState& state,
                                              const repo::Repo& repo) {
  const auto& store = state.store();
  // The remotes the open's or refresh's other reads list too.
  rules::RepoFacts facts{
      .path = repo.path, .urls = state.remotes(repo).urls, .tags = store.repo_tags(repo.path)};
  auto workspaces = store.workspaces();
  for (auto& w : workspaces) {
    for (const auto& listed : w.repos) {
      // The list is a local copy, so the match can be moved out of it; returning at once means the
      // emptied entry isn't read again.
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
  // Without a state there are no workspaces to ask, so the fallback serves here as it does when
  // none matches.
  if (!state) return std::string(fallback);
  if (auto w = workspace_for(*state, repo)) return "ws-" + w->id;
  return std::string(fallback);
}

bool may_claim_remote(const std::vector<rules::Workspace>& workspaces) {
  for (const auto& w : workspaces) {
    for (const auto& listed : w.repos) {
      if (listed.starts_with("ssh://")) return true;
    }
    for (const auto& rule : w.rules) {
      if (rule.kind != rules::RuleKind::Folder) return true;
      std::string_view pattern = text::trim_unicode(rule.pattern);
      if (!pattern.empty() && !pattern.starts_with('/') && !pattern.starts_with('~')) return true;
    }
  }
  return false;
}

std::optional<rules::Expected> expected_identity(const state::AppState& state,
                                                 const repo::Repo& repo) {
  return state.store().expected_identity(repo.path, workspace_for(state, repo));
}

rules::IdentityCheck check_identity(const state::AppState& state, const repo::Repo& repo) {
  return rules::check(repo, expected_identity(state, repo));
}

}  // namespace corvalent::workspaces
