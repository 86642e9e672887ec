#pragma once
// A recursive watch of one local folder, reporting debounced batches of the
// changed paths.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvalent/error.hpp"

namespace corvalent::watch {

// The changed paths of one debounced batch. Every change they stand for
// inside the folder's git folders was made before `git_by`: a read of a file there
// that began after it cannot have missed one of them. The end of a new
// watch's walk stands for what changed before the folders were watched: for
// the git folders, which are watched before `watch_folder` returns, that is
// the moment it returned.
struct Changes {
  using Clock = std::chrono::steady_clock;
  // NOLINTNEXTLINE(google-explicit-constructor): a list of paths noted now.
  Changes(std::vector<std::string> paths = {}, Clock::time_point git_by = Clock::now())
      : paths(std::move(paths)), git_by(git_by) {}
  std::vector<std::string> paths;
  Clock::time_point git_by;
};

// What a local watcher reports for one debounced batch: the changed paths,
// an error of the watcher, or, once, that the system's limit of watches was
// reached: the folder is no longer watched.
struct WatchError {
  std::string message;
};
struct LimitReached {};
using Batch = std::variant<Changes, WatchError, LimitReached>;
using BatchHandler = std::function<void(const Batch&)>;

// A running watch of a folder and everything below it; destroying it stops
// the watch (and waits for a handler call of it that is under way, unless
// that call is the one destroying it).
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // Returns once every change the system queued before the call was read,
  // the walk of the folders below the root is over, and no batch is
  // pending: each went out (its handler call returned) or was dropped. A
  // change made before the call is thus in a batch already handled, so it
  // is what a test waits for in place of a pause. Not to be called from a
  // handler, which runs on the thread it waits for.
  virtual void settled() = 0;
};

// Watches the folder recursively: folders made later are added, symbolic
// links are not followed, and Git's object store and reflogs are left out.
// Where the folder's `.git` is a file or a link (a linked worktree, a
// submodule, a git folder kept elsewhere), the git folder it names is
// watched too, and for a linked worktree the common git folder's refs,
// packed-refs, configuration and HEADs; their lock files, object stores,
// reflogs and the application's own folder raise nothing. Only the folder
// itself and its git folders with everything below them are watched before
// the call returns: the other folders below it are walked
// afterwards by a thread of their own, and the walk's end is reported at
// once as a batch with the folder itself. A batch goes out once
// changes paused for `debounce` (at the latest after four times that); the
// handler runs on the watcher thread shared by all folder watches. When the
// system drops changes, the batch lists the folder itself. When the
// system's limit of watches is reached below the folder, the watch gives its
// watches back and reports `LimitReached` once. Fails when the folder cannot
// be watched (also when the limit is reached at the folder itself).
Result<std::unique_ptr<FolderWatch>> watch_folder(const std::string& folder,
                                                  std::chrono::milliseconds debounce,
                                                  BatchHandler handler);

// For tests: a call made on the walking thread before each walk of a new
// watch (none: no call), and a limit of folder watches lower than the
// system's (0: the system's own).
void set_walk_hook(std::function<void(const std::string& root)> hook);
void set_watch_limit(std::size_t limit);

}  // namespace corvalent::watch
