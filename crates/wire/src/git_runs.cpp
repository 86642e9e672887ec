/*
 * Finds the git subcommand behind any leading options and matches it by name; stash, worktree,
 * submodule and lfs are settled by their own first plain word.
 */
#include "vand_wire/git_runs.hpp"

#include <string_view>

namespace vand_wire {

bool changes_repository(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size() && args[i].starts_with("-")) {
    // With -C /repo commit, i goes from 0 to 2; a step of 1 would take /repo for the subcommand.
    i += args[i] == "-c" || args[i] == "-C" ? 2 : 1;
  }
  if (i >= args.size()) return false;
  const std::string& cmd = args[i];
  auto sub = [&]() -> std::string_view {
    for (std::size_t j = i + 1; j < args.size(); ++j)
      if (!args[j].starts_with("-")) return args[j];
    return {};
  };
  for (std::string_view c : {"commit", "merge", "rebase", "cherry-pick", "revert", "pull", "am"})
    if (cmd == c) return true;
  if (cmd == "stash") {
    auto s = sub();
    // A bare stash leaves s empty and counts as a change.
    return s != "list" && s != "show";
  }
  if (cmd == "worktree") {
    auto s = sub();
    return s == "add" || s == "remove" || s == "move";
  }
  if (cmd == "submodule") return sub() == "update";
  if (cmd == "lfs") return sub() == "pull";
  return false;
}

}  // namespace vand_wire
