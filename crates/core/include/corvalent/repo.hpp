#pragma once
// The handle by which every repository operation receives its repository.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"
#include "corvalent/ssh.hpp"

namespace corvalent::repo {

struct HeadInfo {
  std::optional<std::string> branch;
  std::optional<std::string> oid;
  bool detached = false;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
};

struct RepoInfo {
  std::string path;
  std::string name;
  HeadInfo head;
  // The names of the configured remotes, so the page can tell that fetch,
  // pull and push have nowhere to go.
  std::vector<std::string> remotes;
};

struct GitIdentity {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> signing_key;
};

struct Repo {
  Repo() = default;
  // From the locations' text, parsed here once.
  Repo(std::string path, std::string git_dir);
  Repo(Location work, Location gitdir);

  std::string path;     // root of the working tree (a location's text)
  std::string git_dir;  // absolute Git directory (a location of the same form)
  // The same two parsed: git runs and file operations go by these.
  Location at;
  Location git_at;

  // HEAD's branch state is status::head; the summary, summary::info.
  std::string name() const;
  GitIdentity identity() const;
};

// The repository at a folder (local or ssh://): its work-tree root and git
// directory. "{} is not a folder." (invalid) unless it is a folder; a host
// that can't be reached says why; an unsafe, bare or no repository is named
// as such.
Result<Repo> open(const Location& location);
Result<Repo> open(std::string_view location);

}  // namespace corvalent::repo
