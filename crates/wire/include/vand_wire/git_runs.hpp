#pragma once
// Which git runs change a repository in steps git must be let finish. Both
// ends of the "git" method ask: the program runs them locally so that they
// outlive it, and the agent runs them so that they outlive the connection.

#include <string>
#include <vector>

namespace vand_wire {

// Commit, merge, rebase, cherry-pick, revert, pull, stash but its listings,
// worktree add/remove/move, submodule update, am, lfs pull. The subcommand
// is the first word that is not an option; "-c" and "-C" take the next word.
bool changes_repository(const std::vector<std::string>& args);

}  // namespace vand_wire
