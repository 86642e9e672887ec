// The commands that keep workspaces, identities and repository tags.

#include "corvalent/desktop/workspaces.hpp"

#include <array>

#include "corvalent/desktop/launch.hpp"
#include "families.hpp"

namespace corvalent::commands::detail {
namespace {

// A workspace's window is labelled with this prefix and its id, "ws-7" for id "7". Opening,
// deleting and finding the current workspace all rely on that form.
const std::string kWorkspacePrefix = "ws-";

// A window that could not be shown, told as the window system said it.
Result<void> shown(const Result<void>& outcome) {
  // Only the message is carried over; the error's own code gives way to that of `Error::invalid`.
  if (!outcome) return std::unexpected(Error::invalid(outcome.error().message()));
  return {};
}

// Tags are stored under the path of the resolved repository, the same key `repo_tags` reads them
// by.
void set_repo_tags(Call& c) {
  auto tags = c.strings("tags");
  if (auto repo = c.repo()) c.reply(c.state().store().set_repo_tags(repo->path, tags));
}

void repo_tags(Call& c) {
  if (auto repo = c.repo()) c.reply(c.state().store().repo_tags(repo->path));
}

void open_workspace(Call& c) {
  auto id = c.text("id");
  // Stops before the store is asked for an id that could not be read from the call.
  if (c.failed()) return;
  auto workspace = c.state().store().workspace(id);
  if (!workspace) {
    return c.reply(
        Result<void>(std::unexpected(Error::invalid("That workspace no longer exists."))));
  }
  std::string query;
  // The window starts on the workspace's first repository. An empty workspace has no front to
  // read, so its window gets an empty query.
  if (!workspace->repos.empty()) query = launch::repo_query(workspace->repos.front());
  c.reply(shown(c.app().show_window(kWorkspacePrefix + id, query)));
}

void workspace_for(Call& c) {
  if (auto repo = c.repo()) c.reply(workspaces::workspace_for(c.state(), *repo));
}

// Replies an empty optional both for a window without the prefix and for one whose workspace the
// store doesn't find.
void current_workspace(Call& c) {
  std::optional<rules::Workspace> found;
  if (c.window().starts_with(kWorkspacePrefix)) {
    found =
        c.state().store().workspace(std::string_view(c.window()).substr(kWorkspacePrefix.size()));
  }
  c.reply(found);
}

void delete_workspace(Call& c) {
  auto id = c.text("id");
  if (c.failed()) return;
  auto deleted = c.state().store().delete_workspace(id);
  // The window is closed only after the store has deleted the workspace, so a failed delete leaves
  // it open.
  if (!deleted) return c.reply(deleted);
  // The window's own close request, so the shell records it as closed.
  auto label = kWorkspacePrefix + id;
  if (c.app().window_open(label)) c.app().close_window(label);
  c.reply(Result<void>());
}

void save_workspace(Call& c) {
  auto workspace = c.record<rules::Workspace>("workspace", read_workspace);
  if (c.failed()) return;
  c.reply(c.state().store().save_workspace_within(std::move(workspace)));
}

void list_workspaces(Call& c) {
  c.reply(c.state().store().workspaces());
}

// Pins an identity to the repository, then applies whichever one is expected of it. The pin is
// stored first and is not taken back if applying fails.
void set_repo_identity(Call& c) {
  auto identity_id = c.opt_text("identityId");
  auto repo = c.repo();
  if (!repo) return;
  const auto& store = c.state().store();
  // Without an `identityId` there is nothing to look up, and the store is handed the empty value.
  if (identity_id && !store.identity(*identity_id)) {
    return c.reply(
        Result<void>(std::unexpected(Error::invalid("That identity no longer exists."))));
  }
  if (auto pinned = store.set_repo_identity(repo->path, identity_id); !pinned) {
    return c.reply(pinned);
  }
  // Asked after the pin is stored, so the answer takes the new pin into account, along with the
  // repository's workspace.
  auto expected = store.expected_identity(repo->path, workspaces::workspace_for(c.state(), *repo));
  // With no identity expected, nothing is applied and the command still succeeds.
  if (!expected) return c.reply(Result<void>());
  c.reply(rules::apply(*repo, expected->first));
}

void identity_check(Call& c) {
  if (auto repo = c.repo()) c.reply(workspaces::check_identity(c.state(), *repo));
}

void delete_identity(Call& c) {
  auto id = c.text("id");
  if (c.failed()) return;
  c.reply(c.state().store().delete_identity(id));
}

void save_identity(Call& c) {
  auto identity = c.record<rules::IdentityProfile>("identity", read_identity);
  if (c.failed()) return;
  c.reply(c.state().store().save_identity(std::move(identity)));
}

void identities(Call& c) {
  c.reply(c.state().store().identities());
}

// Named for reads, yet `set_repo_tags` has it too: that command writes to the state's store.
constexpr auto kRead = Drop::Never;

constexpr std::array kCommands = {
    repo_task("set_repo_tags", {"repo", "tags"}, kRead, set_repo_tags),
    repo_task("repo_tags", {"repo"}, kRead, repo_tags),
    state_task("open_workspace", {"id"}, open_workspace),
    repo_task("workspace_for", {"repo"}, kRead, workspace_for),
    state_task("current_workspace", {}, current_workspace),
    state_task("delete_workspace", {"id"}, delete_workspace),
    state_task("save_workspace", {"workspace"}, save_workspace),
    state_task("workspaces", {}, list_workspaces),
    repo_task("set_repo_identity", {"repo", opt("identityId")}, kRead, set_repo_identity),
    repo_task("identity_check", {"repo"}, kRead, identity_check),
    state_task("delete_identity", {"id"}, delete_identity),
    state_task("save_identity", {"identity"}, save_identity),
    state_task("identities", {}, identities),
};
static_assert(well_formed(kCommands), "rows and keys named once, \"repo\" first where needed");

}  // namespace

// The span views an array of static storage, so it stays valid after the call.
std::span<const Command> workspace_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
