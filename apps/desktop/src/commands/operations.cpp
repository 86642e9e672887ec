// The commands that start, move on and end git's multi-step operations, and
// resolve their conflicts.

#include <array>

#include "corvalent/ops.hpp"
#include "families.hpp"

namespace corvalent::commands::detail {
namespace {

// An operation may move refs whatever it returns: a stop, a refusal and a git
// failure all drop the cached history.
constexpr auto kMoves = Drop::Always;
constexpr auto kRead = Drop::Never;

constexpr std::array kCommands = {
    repo_task("merge", {"repo", "rev", "noFf"}, kMoves, on_repo<ops::merge>),
    repo_task("rebase_onto", {"repo", "onto"}, kMoves, on_repo<ops::rebase_onto>),
    repo_task("cherry_pick", {"repo", "oid"}, kMoves, on_repo<ops::cherry_pick>),
    repo_task("revert", {"repo", "oid"}, kMoves, on_repo<ops::revert>),
    repo_task("pull", {"repo"}, kMoves, on_repo<ops::pull>),
    repo_task("rebase_plan", {"repo", "base"}, kRead, on_repo<ops::rebase_plan>),
    repo_task("rebase_interactive", {"repo", "base", "items"}, kMoves,
              on_repo<ops::rebase_interactive>),
    repo_task("op_state", {"repo"}, kRead, on_repo<ops::state_settled>),
    repo_task("op_continue", {"repo", opt("message", kMessageBound)}, kMoves, on_repo<ops::cont>),
    repo_task("op_skip", {"repo"}, kMoves, on_repo<ops::skip>),
    repo_task("op_abort", {"repo"}, kMoves, on_repo<ops::abort>),
    repo_task("conflict_file", {"repo", "path"}, kRead, on_repo<ops::conflict_file>),
    repo_task("resolve_conflict", {"repo", "path", "choices"}, kRead, on_repo<ops::resolve>),
    repo_task("resolve_file", {"repo", "path", "take"}, kRead, on_repo<ops::resolve_file>),
    repo_task("mark_resolved", {"repo", "path"}, kRead, on_repo<ops::mark_resolved>),
};
static_assert(well_formed(kCommands), "rows and keys named once, \"repo\" first where needed");

}  // namespace

std::span<const Command> operations_commands() {
  return kCommands;
}

}  // namespace corvalent::commands::detail
