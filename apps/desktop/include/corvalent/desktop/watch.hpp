#pragma once
// The repository watchers: one per watched location, raising a change event
// with the location when something that matters changes in it. Local
// repositories are watched through the file system, remote ones by their
// host's agent.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "corvalent/desktop/app.hpp"
#include "corvalent/desktop/folder_watch.hpp"
#include "corvalent/ssh.hpp"

namespace corvalent::watch {

inline constexpr std::chrono::milliseconds kDebounce{250};

// The notice for a repository whose folders are too many to watch.
std::string too_many_folders(std::string_view location);

// Whether a changed path is worth an event: not in Git's object store,
// reflogs or the application's own folder, no lock file, not the .git entry.
bool is_relevant(std::string_view path);

// What a changed path of a watched location can change, narrowest first: a
// file of the work tree its status alone; the index the status and the
// paused operation's conflicts; a file of its git folder that commits,
// checkouts, merges, rebases, resets, fetches, stashes and branch or tag
// changes write (HEAD, refs, packed-refs, the operations' heads, messages
// and folders) any fact but the configuration's; anything else (the
// configuration, any other file of a git folder, the location itself for a
// walk's end or dropped changes, the submodule and attribute files) any fact
// of the repository.
enum class Reach { WorkTree, Index, Refs, Repository };
Reach reach_of(std::string_view location, std::string_view path);

// Sends one event for a batch that has a relevant path: "repo-changed" with
// the location when any of them reaches the repository, else "refs-changed"
// with the location when any reaches the refs, else "work-tree-changed"
// ({location, index: whether the index changed}); and
// "watch-notice" (the location and the notice's text) for a watch that
// reached the limit; an error batch is dropped.
void on_debounced_events(app::Handle& handle, const std::string& location, const Batch& batch);

// Sends "repo-changed" with the location (the remote sessions' callback),
// after telling the state that the location's history must be checked:
// what changed in its git folder was made before `git_by` (by default the
// moment the change was heard of).
void emit_repo_changed(
    app::Handle& handle, const std::string& location,
    std::chrono::steady_clock::time_point git_by = std::chrono::steady_clock::now());

class Watchers {
 public:
  // Starts watching the location, once per exact text; reports nothing. A
  // remote location is watched by a thread of its own, which drops the entry
  // again when the watch fails.
  void watch(const std::shared_ptr<app::Handle>& handle, const Location& location);
  void watch(const std::shared_ptr<app::Handle>& handle, const std::string& location);
  // Forgets the entries of every location on the host.
  void forget_host(std::string_view host);
  // Forgets one entry (a remote watch that failed).
  void remove(const std::string& location);
  bool contains(std::string_view location) const;
  // For tests: returns once the local location's watch is settled (see
  // `FolderWatch::settled`); at once for a remote or unwatched location. It
  // holds the watchers' lock meanwhile, which no handler takes.
  void wait_settled(std::string_view location) const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  // A local entry holds its folder watch; a remote entry holds none.
  std::map<std::string, std::unique_ptr<FolderWatch>, std::less<>> entries_;
};

}  // namespace corvalent::watch
