#pragma once
// The families of the command table; each lists its commands once.

#include <span>

#include "call.hpp"

namespace corvalent::commands::detail {

// Every family, in table order.
std::span<const std::span<const Command>> families();

std::span<const Command> immediate_commands();
std::span<const Command> repository_commands();
std::span<const Command> working_tree_commands();
std::span<const Command> operations_commands();
std::span<const Command> worktrees_commands();
std::span<const Command> workspace_commands();
std::span<const Command> host_commands();
std::span<const Command> net_commands();
std::span<const Command> branch_commands();
std::span<const Command> stash_commands();
std::span<const Command> tag_commands();
std::span<const Command> undo_commands();

}  // namespace corvalent::commands::detail
