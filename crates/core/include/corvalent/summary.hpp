#pragma once
// The summary the page opens a repository with: its path, its name, HEAD's
// branch state and the names of its remotes.

#include <functional>

#include "corvalent/error.hpp"
#include "corvalent/remote.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::summary {

// The remotes' listing a summary takes (remote::list, or a cache of it).
using ListRemotes = std::function<remote::Remotes()>;

// HEAD is read while `remotes` lists the remotes on a thread of its own, so
// the summary waits for one git run rather than two (one after the other
// when no thread can be had). Fails as status::head does; a listing that
// couldn't be read leaves the remotes empty.
Result<repo::RepoInfo> info(const repo::Repo& repo, const ListRemotes& remotes);
// The same with remote::list.
Result<repo::RepoInfo> info(const repo::Repo& repo);

}  // namespace corvalent::summary
