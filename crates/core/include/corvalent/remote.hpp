#pragma once
// The repository's remotes: which one to push to, pushing the checked-out
// branch, fetching, the fetch URLs and the host part of a remote URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::remote {

// "origin" when present, else the only remote; refuses none or several.
Result<std::string> default_remote(const repo::Repo& repo);

// Pushes the checked-out branch: to its upstream when it has one, else to
// the default remote with --set-upstream.
Result<void> push(const repo::Repo& repo);

// What one remote's fetch changed among its remote-tracking branches.
struct RemoteNews {
  std::string remote;
  std::uint32_t new_branches = 0;
  std::uint32_t updated_branches = 0;
  std::uint32_t removed_branches = 0;  // pruned: the remote no longer has them
  bool operator==(const RemoteNews&) const = default;
};

// What a fetch brought, from the refs before and after it: the remotes whose
// branches changed, in git's order, and the tags that arrived.
struct FetchReport {
  std::vector<RemoteNews> remotes;
  std::uint32_t new_tags = 0;
  bool operator==(const FetchReport&) const = default;
};

// Fetches from every remote, pruning what they no longer have, and tells
// what arrived (none when the refs around it couldn't be read); refuses a
// repository with no remote, where git would fetch nothing and say nothing.
Result<std::optional<FetchReport>> fetch(const repo::Repo& repo);

// The remotes as one `git remote -v` lists them: every remote's name, and
// the fetch URLs.
struct Remotes {
  std::vector<std::string> names;  // in git's order, a remote without a URL too
  std::vector<std::string> urls;   // fetch URLs, a URL equal to the one before it dropped
  bool read = false;               // false when git failed: both lists empty
  bool operator==(const Remotes&) const = default;
};
Remotes list(const repo::Repo& repo);
// The same from the text of `git remote -v`.
Remotes parse_list(std::string_view listing);

// The fetch URLs of all remotes in git's order, a URL equal to the one
// before it dropped. Empty when git fails.
std::vector<std::string> urls(const repo::Repo& repo);

// The host of a remote URL; none for a local path or an empty host.
std::optional<std::string> url_host(std::string_view url);

}  // namespace corvalent::remote
