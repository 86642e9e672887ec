#pragma once
// The repository and history commands' shared helper, and the command
// families of the dispatcher's table.

#include <span>
#include <string_view>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::commands {

// Resolves a folder to its work-tree root and git directory as the state's
// cache does, without the cache.
Result<repo::Repo> locate_repo(std::string_view location);

// What resolve_location replies for a text the user typed: a remote location
// in its ssh:// form, "~" and "~/..." under HOME, anything else trimmed.
std::string resolve_location(std::string_view input);

}  // namespace corvalent::commands
