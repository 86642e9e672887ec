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
// or an error of the watcher.
struct WatchError {
  std::string message;
};
using Batch = std::variant<std::vector<std::string>, WatchError>;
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
// A batch goes out once changes paused for `debounce` (at the latest after
// four times that); the handler runs on the watcher thread shared by all folder watches. When
// the system drops changes, the batch lists the folder itself. Fails when
// the folder cannot be watched (also when the system's limit of watches is
// reached).
Result<std::unique_ptr<FolderWatch>> watch_folder(const std::string& folder,
                                                  std::chrono::milliseconds debounce,
                                                  BatchHandler handler);

inline constexpr std::chrono::milliseconds kDebounce{250};

// Whether a changed path is worth an event: not in Git's object store,
// reflogs or the application's own folder, no lock file, not the .git entry.
bool is_relevant(std::string_view path);

// Sends one "repo-changed" with the location for a batch that has a
// relevant path; an error batch is dropped.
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
