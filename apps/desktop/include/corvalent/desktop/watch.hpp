#pragma once
// The repository watchers: one per watched location, raising "repo-changed"
// with the location when something that matters changes in it. Local
// repositories are watched through the file system, remote ones by their
// host's agent.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalent/desktop/app.hpp"
#include "corvalent/error.hpp"

namespace corvalent::watch {

// What a local watcher reports for one debounced batch: the changed paths,
// an error of the watcher, or, once, that the system's limit of watches was
// reached: the folder is no longer watched.
struct WatchError {
  std::string message;
};
struct LimitReached {};
using Batch = std::variant<std::vector<std::string>, WatchError, LimitReached>;
using BatchHandler = std::function<void(const Batch&)>;

// A running watch of a folder and everything below it; destroying it stops
// the watch (and waits for a handler call of it that is under way, unless
// that call is the one destroying it).
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

// Watches the folder recursively: folders made later are added, symbolic
// links are not followed, and Git's object store and reflogs are left out.
// Only the folder itself is watched before the call returns: the folders
// below it are walked afterwards by a thread of their own, and the walk's
// end is reported at once as a batch with the folder itself. A batch goes out once
// changes paused for `debounce` (at the latest after four times that); the
// handler runs on the watcher thread shared by all folder watches. When the
// system drops changes, the batch lists the folder itself. When the
// system's limit of watches is reached below the folder, the watch gives its
// watches back and reports `LimitReached` once. Fails when the folder cannot
// be watched (also when the limit is reached at the folder itself).
Result<std::unique_ptr<FolderWatch>> watch_folder(const std::string& folder,
                                                  std::chrono::milliseconds debounce,
                                                  BatchHandler handler);

inline constexpr std::chrono::milliseconds kDebounce{250};

// For tests: a call made on the walking thread before each walk of a new
// watch (none: no call), and a limit of folder watches lower than the
// system's (0: the system's own).
void set_walk_hook(std::function<void(const std::string& root)> hook);
void set_watch_limit(std::size_t limit);

// The notice for a repository whose folders are too many to watch.
std::string too_many_folders(std::string_view location);

// Whether a changed path is worth an event: not in Git's object store,
// reflogs or the application's own folder, no lock file, not the .git entry.
bool is_relevant(std::string_view path);

// Sends one "repo-changed" with the location for a batch that has a
// relevant path, and "watch-notice" (the location and the notice's text) for
// a watch that reached the limit; an error batch is dropped.
void on_debounced_events(app::Handle& handle, const std::string& location, const Batch& batch);

// Sends "repo-changed" with the location (the remote sessions' callback),
// after telling the state that the location's history must be checked.
void emit_repo_changed(app::Handle& handle, const std::string& location);

class Watchers {
 public:
  // Starts watching the location, once per exact text; reports nothing. A
  // remote location is watched by a thread of its own, which drops the entry
  // again when the watch fails.
  void watch(const std::shared_ptr<app::Handle>& handle, const std::string& location);
  // Forgets the entries of every location on the host.
  void forget_host(std::string_view host);
  // Forgets one entry (a remote watch that failed).
  void remove(const std::string& location);
  bool contains(std::string_view location) const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  // A local entry holds its folder watch; a remote entry holds none.
  std::map<std::string, std::unique_ptr<FolderWatch>, std::less<>> entries_;
};

}  // namespace corvalent::watch
