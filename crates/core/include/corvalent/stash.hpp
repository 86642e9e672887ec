#pragma once
// Stashes: listing, stashing (untracked files included), applying, popping
// and dropping, with undo entries for the stashes that are removed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::stash {

struct StashEntry {
  std::uint32_t index = 0;  // N of stash@{N}; 0 is the newest
  std::string oid;
  std::string message;
  std::int64_t time = 0;
};

// Newest first.
Result<std::vector<StashEntry>> list(const repo::Repo& repo);
// The rows of list() handed over one by one as git's output arrives, newest
// first; the entry is the callee's to read only during the call. Rows may
// have gone out before a failure is returned.
using RowSink = std::function<void(const StashEntry&)>;
Result<void> each(const repo::Repo& repo, const RowSink& row);
// Parses `stash list` output in the format list() asks for, as git writes it
// (a message that isn't UTF-8 reads with U+FFFD).
std::vector<StashEntry> parse_list(std::string_view out);
// The refusal when stash@{N} is no longer the stash the caller listed.
inline constexpr std::string_view kMoved = "That stash has moved. Refresh and try again.";
// The entry with this index when it is still the stash `oid` (its commit);
// kMoved when the stashes shifted under the caller.
Result<StashEntry> find(const repo::Repo& repo, std::uint32_t index, std::string_view oid);

Result<void> push(const repo::Repo& repo, const std::optional<std::string>& message);
// Applies the stash stash@{index} whose commit is `oid`; with `pop` it is
// removed as well and an undo entry that stores it again is recorded. Both
// refuse (kMoved) when stash@{index} is no longer that commit.
Result<void> apply(const repo::Repo& repo, std::uint32_t index, std::string_view oid, bool pop);
Result<void> drop(const repo::Repo& repo, std::uint32_t index, std::string_view oid);

}  // namespace corvalent::stash
