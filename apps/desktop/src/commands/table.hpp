#pragma once
// The families of the command table; each lists its commands once.

#include <span>

#include "frame.hpp"

namespace corvalent::commands::detail {

std::span<const Command> repository_commands();
std::span<const Command> working_tree_commands();

}  // namespace corvalent::commands::detail
