#pragma once
// Moving changes between the working tree and the index (whole files or one
// hunk at a time) and turning the index into a commit.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::stage {

// Stages one hunk of the path's unstaged diff; an untracked file, or one
// with fewer than two hunks, is staged whole.
Result<void> stage_hunk(const repo::Repo& repo, std::string_view path, std::size_t hunk);
// Stages the paths (literal, never patterns), deletions included.
Result<void> stage_files(const repo::Repo& repo, const std::vector<std::string>& paths);
// Unstages one hunk of the path's staged diff; a file with fewer than two
// hunks is unstaged whole.
Result<void> unstage_hunk(const repo::Repo& repo, std::string_view path, std::size_t hunk);
// Unstages the paths (and the old path of a staged rename among them).
Result<void> unstage_files(const repo::Repo& repo, const std::vector<std::string>& paths);
// Commits (or amends) with the message on standard input and records an
// undo entry; returns the new HEAD. While git runs, the state before it is
// kept in <git dir>/corvalent/pending-commit.json, so that a commit git
// finishes after the program ended still gets its entry (settle_commit).
Result<std::string> commit(const repo::Repo& repo, std::string_view message, bool amend);

// The record of a commit in progress: its undo label ("Commit" or "Amend
// commit"), HEAD before it and the branch HEAD named (none: unborn, detached).
struct PendingCommit {
  std::string label;
  std::optional<std::string> before;
  std::optional<std::string> branch;
  bool operator==(const PendingCommit&) const = default;
};
// The stored form: one compact JSON object, members in the order above.
std::string pending_commit_json(const PendingCommit& p);
// None for anything that is not such a record.
std::optional<PendingCommit> parse_pending_commit(std::string_view text);

// Called when the program opens the repository: a commit recorded as
// started that no run of this program is carrying on, and that git has
// finished (no index.lock), gets its undo entry from the state before and
// the commit git left, when that commit sits right on (or, amended,
// replaces) the state before; the record goes either way. A commit git is
// still making keeps its record for a later open.
void settle_commit(const repo::Repo& repo);

}  // namespace corvalent::stage
