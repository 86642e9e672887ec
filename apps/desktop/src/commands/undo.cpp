// The commands that list and take back recorded actions, and report the
// identity git commits with.

#include "corvalent/undo.hpp"

#include <array>

#include "families.hpp"

namespace corvalent::commands::detail {
namespace {

repo::GitIdentity identity_of(const repo::Repo& repo) {
  return repo.identity();
}

constexpr std::array kCommands = {
    repo_task("undo_list", {"repo"}, Drop::Never, on_repo<undo::list>),
    repo_task("undo", {"repo", "id"}, Drop::OnSuccess, on_repo<undo::undo>),
    repo_task("identity", {"repo"}, Drop::Never, on_repo<identity_of>),
};
static_assert(well_formed(kCommands), "rows and keys named once, \"repo\" first where needed");

}  // namespace

std::span<const Command> undo_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
