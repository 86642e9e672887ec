#pragma once
// The application state every command shares: the recent list, the settings
// store, the repository watchers, and two caches of its own: how a location
// resolved to a repository, and the loaded history of each repository.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corvalent/desktop/recent.hpp"
#include "corvalent/desktop/single_flight.hpp"
#include "corvalent/desktop/store.hpp"
#include "corvalent/desktop/watch.hpp"
#include "corvalent/error.hpp"
#include "corvalent/log.hpp"
#include "corvalent/refs.hpp"
#include "corvalent/remote.hpp"
#include "corvalent/repo.hpp"

namespace corvalent::state {

// How long a loaded history is served without asking git whether it changed:
// long enough that the page's burst of reads at an open or a refresh (pages,
// row look-ups, a search) shares one check, short enough that a change made
// outside, which the watcher may not report, shows at the next read.
inline constexpr std::chrono::milliseconds kLogFresh{1500};
// The most histories kept loaded: those of the repositories read most
// recently. A tab not shown for a while reads its history again.
inline constexpr std::size_t kMaxLogs = 3;

// How long a repository's remote listing is served without listing again:
// the reads of one open or refresh (the window's workspace, the repository's
// summary, the identity check) share one, while a remote changed where no
// watcher sees it (a linked worktree's shared config, a host) shows at the
// next read after it, as a moved ref does for the history.
inline constexpr std::chrono::milliseconds kRemotesFresh = kLogFresh;

// How long a repository's listing of every ref is served without listing
// again: the reads of one open or refresh (the history's check or load, the
// branches, the tags, the worktree list) share one, while a change the
// watcher reports or the program makes drops it, and one made where no
// watcher sees it shows at the next read after it.
inline constexpr std::chrono::milliseconds kRefsFresh = kLogFresh;

class AppState;

// Starts loading the history of a location on a thread of its own, under the
// key the page uses for it (the repository's path), so that the page's first
// page finds it loaded or waits for that load instead of starting its own.
// Nothing when the location doesn't resolve. `started` is called once, when
// the load has started its threads (or there is none to start).
void warm_log(const std::shared_ptr<AppState>& state, std::string location,
              std::function<void()> started = {});

class AppState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` is the monotonic clock of the log cache (steady_clock unless a
  // test passes its own).
  AppState(recent::Recent recent, store::Store store, Clock clock = {});

  const recent::Recent& recent() const { return recent_; }
  const store::Store& store() const { return store_; }
  watch::Watchers& watchers() { return watchers_; }

  // The repository of the location, cached by its exact text once it
  // resolved, and by the repository's own path; failures are not cached.
  Result<repo::Repo> repo(const Location& location);
  Result<repo::Repo> repo(const std::string& location);
  // The location's cached resolution, without resolving it.
  std::optional<repo::Repo> cached_repo(const std::string& location);
  // Drops the cached resolution of the location.
  void forget_repo(const std::string& location);

  // The repository's loaded history under `key`: the cached one within
  // kLogFresh of its last check, else the cached one when the repository's
  // signature is unchanged, else a new load. One check or load runs per key
  // at a time: a caller that comes while one is in flight waits for its
  // result. A load is kept unless the key was invalidated meanwhile; it
  // carries the signature read before git's walk, so a ref that moved during
  // the walk makes the first check after kLogFresh load again.
  // `started` is called once, when a load has started its threads or none
  // is needed.
  Result<std::shared_ptr<const log::Log>> log(const repo::Repo& repo, const std::string& key,
                                              const std::function<void()>& started = {});

  // The cached history of `key` when `log` would serve it without running
  // git (within kLogFresh of its check, no change since, none checking or
  // loading); else null. Never loads.
  std::shared_ptr<const log::Log> fresh_log(const std::string& key);

  // Drops the cached history of `key`, and its remote and ref listings (those
  // of the text and those of the repository it resolved to); a load or
  // listing in flight for it is not kept.
  void invalidate(const std::string& key);

  // The repository of `key` changed (a `repo-changed` event), in its git
  // folder before `git_by` (on the steady clock, whatever the state's own):
  // its history stays cached, but unless its check began after `git_by` the
  // next read checks the signature at once instead of serving it within
  // kLogFresh; its remote and ref listings are dropped as by `invalidate`
  // unless they began after `git_by` (a check that began before a ref
  // listing went may have taken it, and checks again too). A read that began
  // after it read what changed; one checking meanwhile that began before it
  // counts for the read after it.
  void changed(const std::string& key,
               std::chrono::steady_clock::time_point git_by = std::chrono::steady_clock::now());

  // The repository's remotes, listed by one `git remote -v`, cached by its
  // path: served again within kRemotesFresh of the start of the read that
  // listed them unless `invalidate` came for the repository since that
  // start, or `changed` for a change made after it. A caller that comes while a listing runs shares
  // it; a listing that failed is handed to its callers but not kept.
  remote::Remotes remotes(const repo::Repo& repo) const;

  // The repository's listing of every ref (refs::read), cached by its path
  // as the remotes are: served again within kRefsFresh of the start of the
  // read that listed them unless `invalidate` came for the repository since
  // that start, or `changed` for a change made after it. A caller that comes
  // while a listing runs shares it; one that failed is handed to its callers
  // but not kept.
  Result<std::shared_ptr<const refs::Listing>> refs(const repo::Repo& repo) const;
  // How many callers wait on the check or load in flight under `key`, its
  // starter included; 0 when none runs.
  std::size_t log_waiters(const std::string& key) const;

 private:
  // One listing of a repository's remotes or refs, shared by the callers that
  // come while it is fresh.
  template <class T>
  struct Fact {
    std::shared_future<T> listing;
    std::chrono::steady_clock::time_point started;
    std::uint64_t id = 0;
    // The listing's start on the steady clock, which change events tell.
    std::chrono::steady_clock::time_point began;
  };

  std::chrono::steady_clock::time_point now() const;
  // Drops the remote and ref listings of `key` and of the repository it
  // resolved to, and any listing in flight for them, that began by `before`;
  // whether it dropped a ref listing.
  bool drop_facts(const std::string& key, std::chrono::steady_clock::time_point before);

  recent::Recent recent_;
  store::Store store_;
  watch::Watchers watchers_;
  Clock clock_;
  std::mutex repos_mu_;
  std::map<std::string, repo::Repo, std::less<>> repos_;
  // Whether a kept history of `key` is served without a check.
  single_flight::Untyped::Fresh log_fresh(const std::string& key);
  // The loaded histories, on the state's clock.
  single_flight::Cache<log::Log> logs_;
  std::mutex changes_mu_;
  // The latest change event's time per key (also for keys not loaded, or
  // loading, yet): the time by which its changes were made.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> changes_;
  mutable std::mutex facts_mu_;
  mutable std::map<std::string, Fact<remote::Remotes>, std::less<>> remotes_;
  mutable std::map<std::string, Fact<Result<std::shared_ptr<const refs::Listing>>>, std::less<>>
      refs_;
  mutable std::uint64_t listings_ = 0;
};

}  // namespace corvalent::state
