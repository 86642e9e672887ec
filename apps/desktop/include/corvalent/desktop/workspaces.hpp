#pragma once
// Which workspace claims a repository, the window it belongs in, and the
// identity it is expected to commit with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/desktop/app.hpp"
#include "corvalent/desktop/state.hpp"
#include "corvalent/repo.hpp"
#include "corvalent/rules.hpp"

namespace corvalent::workspaces {

// The first workspace that lists the repository's root, else the first one
// with a matching rule, against the state's remote listing; never fails.
std::optional<rules::Workspace> workspace_for(const state::AppState& state, const repo::Repo& repo);

// "ws-" + the claiming workspace's id, else `fallback` (also while start-up
// has not registered the state yet).
std::string window_label_for(const app::Handle& handle, const repo::Repo& repo,
                             std::string_view fallback);

// Whether one of `workspaces` might claim a repository on another machine,
// known before connecting to it: it lists one, or has a rule that can match
// one (a remote, a host, a tag, a folder that isn't on this computer).
bool may_claim_remote(const std::vector<rules::Workspace>& workspaces);

// The identity the repository is expected to commit with: the one pinned to
// it, else its workspace's; none when neither is set.
std::optional<rules::Expected> expected_identity(const state::AppState& state,
                                                 const repo::Repo& repo);

// The expected identity against Git's (read either way).
rules::IdentityCheck check_identity(const state::AppState& state, const repo::Repo& repo);

}  // namespace corvalent::workspaces
