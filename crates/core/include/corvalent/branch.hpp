#pragma once
// Local and remote-tracking branches: listing with upstream counts, and
// creating, deleting, switching and checking out remote branches.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"
#include "corvalent/undo.hpp"

namespace corvalent::branch {

enum class BranchKind { Local = 0, Remote = 1 };

struct Branch {
  std::string name;  // short name; "remote/branch" for a remote-tracking one
  BranchKind kind = BranchKind::Local;
  std::string oid;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool current = false;
};

// Local branches first, then remote-tracking ones, each in ref-name order.
Result<std::vector<Branch>> list(const repo::Repo& repo);
// The branches of a listing of every ref (refs::read's text), as list()
// gives them, with the distances from the upstreams read by one more git
// run when a local branch has an upstream.
Result<std::vector<Branch>> list_from(const repo::Repo& repo, std::string_view listing);
// The branches of a listing of every ref, their distances left at 0.
std::vector<Branch> parse_list(std::string_view listing);
// Sets the distances of the local branches from `for-each-ref` output of
// `%(refname)%00%(upstream:track,nobracket)` lines.
void add_distances(std::vector<Branch>& branches, std::string_view out);

// Nothing when git accepts `name` as a branch name.
Result<void> check_name(const repo::Repo& repo, std::string_view name);
Result<void> create(const repo::Repo& repo, std::string_view name,
                    const std::optional<std::string>& start, bool checkout);
// Deletes a merged local branch (any local branch with `force`) and records
// an undo entry that recreates it: the entry, or none when the journal could
// not record it.
Result<std::optional<undo::UndoEntry>> delete_branch(const repo::Repo& repo, std::string_view name,
                                                     bool force = false);
// Switches to a local branch, or to a new local branch tracking the named
// remote-tracking branch.
Result<void> switch_branch(const repo::Repo& repo, std::string_view name);
Result<void> checkout_remote(const repo::Repo& repo, std::string_view remote_branch,
                             const std::optional<std::string>& local_name);

}  // namespace corvalent::branch
