#include "corvalent/desktop/state.hpp"

#include <algorithm>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "corvalent/desktop/marks.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/stage.hpp"

namespace corvalent::state {

namespace {

// Calls a function once: when asked, or else when it goes.
class CallOnce {
 public:
  explicit CallOnce(std::function<void()> fn) : fn_(std::move(fn)) {}
  CallOnce(const CallOnce&) = delete;
  CallOnce& operator=(const CallOnce&) = delete;
  ~CallOnce() { (*this)(); }
  void operator()() {
    if (fn_) std::exchange(fn_, {})();
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

void warm_log(const std::shared_ptr<AppState>& state, std::string location,
              std::function<void()> started) {
  if (!state) {
    if (started) started();
    return;
  }
  std::thread([state, location = std::move(location), started = std::move(started)] {
    CallOnce once(started);
    auto repo = state->repo(location);
    if (!repo) return;
    // The page asks by the path its repository reports.
    const std::string key = repo->path;
    (void)state->log(*repo, key, [&] { once(); });
  }).detach();
}

AppState::AppState(recent::Recent recent, store::Store store, Clock clock)
    : recent_(std::move(recent)),
      store_(std::move(store)),
      clock_(std::move(clock)),
      logs_(kMaxLogs, [this] { return now(); }) {}

std::chrono::steady_clock::time_point AppState::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

Result<repo::Repo> AppState::repo(const std::string& location) {
  if (auto cached = cached_repo(location)) return std::move(*cached);
  return repo(Location::parse(location));
}

Result<repo::Repo> AppState::repo(const Location& at) {
  const std::string& location = at.text;
  if (auto cached = cached_repo(location)) return std::move(*cached);
  auto r = repo::open(at);
  if (!r) return r;
  // A commit or operation git finished after an earlier run of the program
  // ended gets its undo entry now.
  stage::settle_commit(*r);
  ops::settle_pending(*r);
  std::lock_guard lock(repos_mu_);
  repos_.insert_or_assign(location, *r);
  // The page asks by the path the repository reports: that resolves to itself.
  if (r->path != location) repos_.insert_or_assign(r->path, *r);
  return r;
}

std::optional<repo::Repo> AppState::cached_repo(const std::string& location) {
  std::lock_guard lock(repos_mu_);
  if (auto it = repos_.find(location); it != repos_.end()) return it->second;
  return std::nullopt;
}

void AppState::forget_repo(const std::string& location) {
  std::lock_guard lock(repos_mu_);
  repos_.erase(location);
}

Result<std::shared_ptr<const log::Log>> AppState::log(const repo::Repo& repo,
                                                      const std::string& key,
                                                      const std::function<void()>& started) {
  CallOnce once(started);
  auto fresh = log_fresh(key);
  // Checks the cached log or loads a new one; whether the result may be kept.
  auto load = [&](single_flight::Cache<log::Log>::Load& flight)
      -> std::pair<Result<std::shared_ptr<const log::Log>>, bool> {
    // The check's listing, handed to the load when the token changed: the
    // load then lists no refs again.
    std::optional<log::RefSnapshot> checked;
    if (auto cached = flight.cached()) {
      once();
      auto listing = refs(repo);
      if (!listing) return {std::unexpected(listing.error()), false};
      auto checks = log::snapshot(repo, **listing);
      if (!checks) return {std::unexpected(checks.error()), false};
      if (checks->token == cached->signature) return {cached, true};
      checked = std::move(*checks);
      // Out of date: let it go before the new one is read, so the two are
      // not in memory together (callers that hold it keep theirs).
      cached.reset();
      flight.drop_cached();
    }
    static std::atomic<bool> load_marked{false};
    const bool marking = !load_marked.load();
    if (marking) marks::mark_once(load_marked, "log-load-start");
    // The load's listing is the state's, so the branches, tags and worktrees
    // read meanwhile share it.
    auto loaded = log::load(
        repo, [&] { once(); }, std::move(checked), [this, &repo] { return refs(repo); });
    if (marking) marks::mark("log-load-end");
    if (!loaded) return {std::unexpected(loaded.error()), false};
    auto made = std::make_shared<const log::Log>(std::move(*loaded));
    // The callers waiting for this load have it before the trim below; a
    // call meanwhile shares it too.
    flight.share(made);
#if defined(__GLIBC__)
    // The load's buffers, freed by now, would stay in this thread's malloc
    // arena: give their pages back.
    ::malloc_trim(0);
#endif
    // The log carries the signature read before git's walk: a ref that moved
    // during it differs from that at the first check after kLogFresh, which
    // loads again, so no second listing is needed here.
    return {made, true};
  };
  return logs_.get(key, fresh, load, [&] { once(); });
}

// Served within kLogFresh of its last check, unless a change event came
// after that check began.
single_flight::Untyped::Fresh AppState::log_fresh(const std::string& key) {
  return [this, key](const single_flight::Stamp& stamp, single_flight::Time t) {
    std::lock_guard lock(changes_mu_);
    const auto c = changes_.find(key);
    const bool changed = c != changes_.end() && c->second >= stamp.began;
    return !changed && (t < stamp.confirmed || t - stamp.confirmed < kLogFresh);
  };
}

std::shared_ptr<const log::Log> AppState::fresh_log(const std::string& key) {
  return logs_.peek(key, log_fresh(key));
}

void AppState::invalidate(const std::string& key) {
  drop_facts(key, std::chrono::steady_clock::time_point::max());
  logs_.erase(key);
}

bool AppState::drop_facts(const std::string& key, std::chrono::steady_clock::time_point before) {
  std::string resolved;
  {
    std::lock_guard lock(repos_mu_);
    if (auto it = repos_.find(key); it != repos_.end()) resolved = it->second.path;
  }
  std::lock_guard lock(facts_mu_);
  bool dropped = false;
  auto drop = [&](const std::string& path) {
    if (auto it = remotes_.find(path); it != remotes_.end() && it->second.began <= before) {
      remotes_.erase(it);
    }
    if (auto it = refs_.find(path); it != refs_.end() && it->second.began <= before) {
      refs_.erase(it);
      dropped = true;
    }
  };
  drop(key);
  if (!resolved.empty()) drop(resolved);
  return dropped;
}

namespace {

// The listing of `facts` under `key`: the one kept, if it started within
// `fresh` of `t` (the state's clock, read before the listing), or one still
// running; otherwise `read()`'s, shared with the callers that come while it
// runs, and kept only if `kept` says so of it.
template <class Facts, class Read, class Kept>
auto shared_fact(std::mutex& mu, Facts& facts, std::uint64_t& ids, const std::string& key,
                 std::chrono::steady_clock::time_point t, std::chrono::milliseconds fresh,
                 Read read, Kept kept) {
  using Entry = typename Facts::mapped_type;
  using T = decltype(read());
  const auto began = std::chrono::steady_clock::now();
  std::promise<T> promise;
  std::shared_future<T> shared;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu);
    if (auto it = facts.find(key); it != facts.end()) {
      const auto started = it->second.started;
      if (t < started || t - started < fresh) shared = it->second.listing;
    }
    if (!shared.valid()) {
      id = ++ids;
      facts.insert_or_assign(key, Entry{promise.get_future().share(), t, id, began});
    }
  }
  // A listing still running is waited for outside the lock.
  if (shared.valid()) return shared.get();
  T listed = read();
  promise.set_value(listed);
  if (!kept(listed)) {
    std::lock_guard lock(mu);
    if (auto it = facts.find(key); it != facts.end() && it->second.id == id) facts.erase(it);
  }
  return listed;
}

}  // namespace

remote::Remotes AppState::remotes(const repo::Repo& repo) const {
  // The clock is read before the listing: the window runs from the moment
  // before git read the config.
  return shared_fact(
      facts_mu_, remotes_, listings_, repo.path, now(), kRemotesFresh,
      [&] { return remote::list(repo); }, [](const remote::Remotes& r) { return r.read; });
}

Result<std::shared_ptr<const refs::Listing>> AppState::refs(const repo::Repo& repo) const {
  using Listed = Result<std::shared_ptr<const refs::Listing>>;
  // As for the remotes: the window runs from the moment before git listed.
  return shared_fact(
      facts_mu_, refs_, listings_, repo.path, now(), kRefsFresh,
      [&]() -> Listed {
        auto read = refs::read(repo);
        if (!read) return std::unexpected(read.error());
        return std::make_shared<const refs::Listing>(std::move(*read));
      },
      [](const Listed& l) { return l.has_value(); });
}

std::size_t AppState::log_waiters(const std::string& key) const {
  return logs_.waiters(key);
}

void AppState::changed(const std::string& key, std::chrono::steady_clock::time_point git_by) {
  // A history check that began after the change may still have taken the
  // ref listing from before it, shared until now: every check begun before
  // the listing went counts as one that missed the change.
  if (drop_facts(key, git_by)) git_by = std::max(git_by, std::chrono::steady_clock::now());
  std::lock_guard lock(changes_mu_);
  auto [it, added] = changes_.try_emplace(key, git_by);
  if (!added) it->second = std::max(it->second, git_by);
}

}  // namespace corvalent::state
