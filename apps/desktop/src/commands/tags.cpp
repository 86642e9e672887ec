// The commands that list, create, delete and push tags.

#include "corvalent/tags.hpp"

#include <array>

#include "families.hpp"

namespace corvalent::commands::detail {
namespace {

constexpr std::array kCommands = {
    repo_task("tags", {"repo"}, Drop::Never, on_refs<tags::parse_list>),
    repo_task("create_tag", {"repo", "name", "target", opt("message", kMessageBound)},
              Drop::OnSuccess, on_repo<tags::create>),
    // Replies the new undo entry, or null when the tag was deleted but its
    // entry could not be recorded.
    repo_task("delete_tag", {"repo", "name"}, Drop::OnSuccess, on_repo<tags::delete_tag>),
    repo_task("push_tag", {"repo", "name"}, Drop::Never, on_repo<tags::push>),
};
static_assert(well_formed(kCommands), "rows and keys named once, \"repo\" first where needed");

}  // namespace

std::span<const Command> tag_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
