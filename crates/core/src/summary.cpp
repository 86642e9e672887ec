/*
 * Builds the repository summary by running the remote listing on a second thread while the calling
 * thread reads HEAD, then merging both results.
 */
#include "corvalent/summary.hpp"

#include <future>
#include <system_error>
#include <utility>

#include "corvalent/status.hpp"
#include "corvalent/text.hpp"

namespace corvalent::summary {

namespace {

// Path and remote names go through lossy_utf8, so bytes that are not UTF-8 come out as U+FFFD.
repo::RepoInfo made_of(const repo::Repo& repo, repo::HeadInfo head,
                       const std::vector<std::string>& remotes) {
  std::vector<std::string> names;
  names.reserve(remotes.size());
  for (const auto& name : remotes) names.push_back(text::lossy_utf8(name));
  return repo::RepoInfo{.path = text::lossy_utf8(repo.path),
                        .name = repo.name(),
                        .head = std::move(head),
                        .remotes = std::move(names)};
}

}  // namespace

Result<repo::RepoInfo> info(const repo::Repo& repo, const ListRemotes& remotes) {
  std::future<remote::Remotes> listing;
  try {
    listing = std::async(std::launch::async, remotes);
  } catch (const std::system_error&) {
    // No thread could be started, so both reads run here one after the other.
    auto names = remotes().names;
    return made_of(repo, TRY(status::head(repo)), names);
  }
  auto head = status::head(repo);
  auto listed = listing.get();
  if (!head) return std::unexpected(head.error());
  return made_of(repo, std::move(*head), listed.names);
}

Result<repo::RepoInfo> info(const repo::Repo& repo) {
  // Capturing by reference works because info waits for the listing before it returns.
  return info(repo, [&repo] { return remote::list(repo); });
}

}  // namespace corvalent::summary
