#include "corvalent/desktop/state.hpp"

#include "corvalent/fsx.hpp"
#include "corvalent/git.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"

namespace corvalent::state {

Result<repo::Repo> resolve(std::string_view location) {
  // A host that can't be reached says why, rather than reading as no folder.
  if (auto where = ssh::split(location)) TRY(ssh::session(where->host));
  if (!fsx::stat(location).is_dir) {
    return std::unexpected(Error::invalid(std::string(location) + " is not a folder."));
  }
  auto out = git::run(location, {"rev-parse", "--show-toplevel", "--absolute-git-dir"});
  if (!out) {
    const Error& e = out.error();
    // git that can't be started, or a folder gone meanwhile, says so.
    if (!e.is<error::Git>()) return std::unexpected(e);
    if (auto unsafe = error::dubious_ownership_path(e.get<error::Git>()->stderr_text))
      return std::unexpected(Error::unsafe_repo(ssh::rehost(location, *unsafe)));
    if (git::try_run(location, {"rev-parse", "--is-bare-repository"}) == "true")
      return std::unexpected(Error::bare_repo(std::string(location)));
    return std::unexpected(Error::not_a_repo(std::string(location)));
  }
  auto lines = text::lines(*out);
  if (lines.size() < 2) return std::unexpected(Error::not_a_repo(std::string(location)));
  return repo::Repo{.path = ssh::rehost(location, lines[0]),
                    .git_dir = ssh::rehost(location, lines[1])};
}

AppState::AppState(recent::Recent recent, store::Store store, Clock clock)
    : recent_(std::move(recent)), store_(std::move(store)), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point AppState::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

Result<repo::Repo> AppState::repo(const std::string& location) {
  {
    std::lock_guard lock(repos_mu_);
    if (auto it = repos_.find(location); it != repos_.end()) return it->second;
  }
  auto r = resolve(location);
  if (!r) return r;
  std::lock_guard lock(repos_mu_);
  repos_.insert_or_assign(location, *r);
  return r;
}

Result<std::shared_ptr<const log::Log>> AppState::log(const repo::Repo& repo,
                                                      const std::string& key) {
  std::shared_ptr<const log::Log> cached;
  std::chrono::steady_clock::time_point confirmed;
  bool changed = false;
  // Taken before the check: an event during it is newer than what it saw.
  std::uint64_t count = 0;
  {
    std::lock_guard lock(logs_mu_);
    if (auto c = changes_.find(key); c != changes_.end()) count = c->second;
    if (auto it = logs_.find(key); it != logs_.end()) {
      cached = it->second.log;
      confirmed = it->second.confirmed;
      changed = it->second.seen != count;
    }
  }
  if (cached) {
    auto t = now();
    if (!changed && (t < confirmed || t - confirmed < kLogFresh)) return cached;
    auto sig = TRY(log::signature(repo));
    if (sig == cached->signature) {
      auto at = now();
      std::lock_guard lock(logs_mu_);
      logs_.insert_or_assign(key, LogEntry{cached, at, count});
      return cached;
    }
  }
  auto fresh = std::make_shared<const log::Log>(TRY(log::load(repo)));
  auto at = now();
  std::lock_guard lock(logs_mu_);
  logs_.insert_or_assign(key, LogEntry{fresh, at, count});
  return fresh;
}

void AppState::invalidate(const std::string& key) {
  std::shared_ptr<const log::Log> dropped;  // let go of outside the lock
  std::lock_guard lock(logs_mu_);
  if (auto it = logs_.find(key); it != logs_.end()) {
    dropped = std::move(it->second.log);
    logs_.erase(it);
  }
}

void AppState::changed(const std::string& key) {
  std::lock_guard lock(logs_mu_);
  if (auto it = changes_.find(key); it != changes_.end()) {
    ++it->second;
  } else {
    changes_.emplace(key, 1);
  }
}

}  // namespace corvalent::state
