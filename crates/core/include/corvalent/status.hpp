#pragma once
// The working tree's status: one `git status --porcelain=v2 -z` run read
// into change rows (one per path and side) with their line counts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/git.hpp"
#include "corvalent/repo.hpp"
#include "corvalent/types.hpp"

namespace corvalent::status {

using types::ChangeKind;

enum class ChangeSide : std::uint8_t {
  Unstaged = 0,  // working tree against index
  Staged = 1,    // index against HEAD
};

// The page's values: "modified", "added", ... and "unstaged", "staged".
std::string_view to_string(ChangeKind kind);
std::string_view to_string(ChangeSide side);

struct Change {
  std::string path;                     // for a rename or copy, the new path
  std::optional<std::string> old_path;  // only on the staged row of a rename or copy
  ChangeKind kind = ChangeKind::Modified;
  ChangeSide side = ChangeSide::Unstaged;
  std::optional<std::uint32_t> additions;
  std::optional<std::uint32_t> deletions;

  bool operator==(const Change&) const = default;
};

struct StatusReport {
  std::optional<std::string> head;      // none when detached or missing
  std::optional<std::string> oid;       // none on an unborn branch
  std::optional<std::string> upstream;  // none without one
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool detached = false;
  std::vector<Change> changes;  // in output order, counts all empty
};

// Reads the output of `status --porcelain=v2 --branch -z`. Never fails:
// malformed records are skipped. Paths are decoded as UTF-8 with replacement.
StatusReport parse(std::string_view text);
// The status of the working tree at `repo`, read as text: one git run.
Result<StatusReport> read(const repo::Repo& repo);
// The branch fields only (no changes): one git run that reads no file of the
// work tree, so it stays quick however many files have changed.
Result<StatusReport> read_branch(const repo::Repo& repo);
// HEAD's branch state, from read_branch.
Result<repo::HeadInfo> head(const repo::Repo& repo);

// How `changes` runs its reads.
struct ChangesOptions {
  // Status and the two line-count diffs run at once (three gits at a time);
  // otherwise one after the other.
  bool at_once = false;
  // Without counts only status runs: with many changed files the line counts
  // read every changed file and take several times as long as status.
  bool counts = true;
};

// The number of gits `changes` runs at a time with `at_once`.
inline constexpr std::size_t kChangesAtOnce = 3;

// The rows of the working tree's status with added and deleted line counts
// where git (or the line counter, for untracked files) can give them. Paths
// are git's bytes, not decoded, so that they name the files exactly.
Result<std::vector<Change>> changes(const repo::Repo& repo, ChangesOptions options = {});

// The line counts of rows `changes` read before without them (paths as
// git's bytes): the two line-count diffs and the untracked files' lines, at
// once (kChangesAtOnce gits) with `at_once`; no status run. A row the diffs
// no longer list, or a file gone, is left without counts.
void count(const repo::Repo& repo, std::vector<Change>& rows, bool at_once = false);

// The row of one path on one side, asking git about that path only (and,
// for the staged side, the index against HEAD, where a rename's old name is
// found); none when the path has no change on that side.
Result<std::optional<Change>> path_row(const repo::Repo& repo, std::string_view path,
                                       ChangeSide side);

// The kind of a status letter of git's machine formats (A, D, R, C, T, U;
// anything else is a modification).
ChangeKind kind_of_letter(char letter);

// Appends the rows of one ordinary or rename entry: the staged row (X) first,
// then the unstaged row (Y).
void push_entry(std::vector<Change>& rows, std::string_view xy, std::string path,
                std::optional<std::string> old_path);

// Added and deleted counts per path; none for a binary file.
using Counts = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
// Runs one `--numstat -z` command in the work tree; an empty map on failure.
std::map<std::string, Counts> numstat(std::string_view work_tree, const git::Args& args);

}  // namespace corvalent::status
