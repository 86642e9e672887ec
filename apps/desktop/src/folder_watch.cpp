// Folder watches on inotify: one inotify instance and one thread for the
// whole process (the system allows few instances per user), one watch per
// folder, batches gathered per folder watch.

#include "corvalent/desktop/folder_watch.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

namespace corvalent::watch {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

std::string join(const std::string& dir, std::string_view name) {
  if (name.empty()) return dir;
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

// Folders inside Git's object store and reflogs change with every write and
// never matter, so they get no watch.
bool skipped_folder(const std::string& path) {
  std::string p = path + "/";
  auto at = p.find("/.git/");
  if (at == std::string::npos) return false;
  std::string_view rest = std::string_view(p).substr(at + 6);
  return rest.starts_with("objects/") || rest.starts_with("logs/");
}

void report_limit_once(const std::string& root) {
  static std::mutex mu;
  static std::set<std::string> reported;
  std::lock_guard lock(mu);
  if (reported.insert(root).second) {
    std::fprintf(stderr,
                 "corvalent: can't watch %s for changes: the system's limit of inotify watches "
                 "is reached (fs.inotify.max_user_watches)\n",
                 root.c_str());
  }
}

// The tests' hooks: a call on the walking thread before a walk starts, and a
// lower limit of folder watches than the system's.
std::mutex hooks_mu;
std::function<void(const std::string&)> walk_hook;
std::atomic<std::size_t> watch_limit{0};

// How often a watch whose root is gone looks for the folder again.
constexpr int kRearmMs = 250;

class Hub {
 public:
  // The process's hub, made on first use; none when inotify is unavailable
  // (a later call tries again).
  static Hub* get(std::string& why) {
    static std::mutex mu;
    static Hub* hub = nullptr;
    std::lock_guard lock(mu);
    if (hub) return hub;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
      why = std::strerror(errno);
      return nullptr;
    }
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      why = std::strerror(errno);
      close(fd);
      return nullptr;
    }
    hub = new Hub(fd, wake);  // lives as long as the process
    std::thread([h = hub] { h->loop(); }).detach();
    return hub;
  }

  // Watches the root folder and its `.git` folder and returns; the other
  // folders below it are walked by a thread of their own, off the lock, and
  // the walk's end is reported as a change of the root, which catches what
  // changed while it went on.
  Result<std::uint64_t> add(const std::string& root, std::chrono::milliseconds debounce,
                            BatchHandler handler) {
    std::uint64_t id;
    {
      auto lock = take();
      if (at_limit()) {
        report_limit_once(root);
        return std::unexpected(Error::io(io::Error::from_errno(ENOSPC)));
      }
      int wd = inotify_add_watch(fd_, root.c_str(), kMask);
      if (wd < 0) {
        int err = errno;
        if (err == ENOSPC) report_limit_once(root);
        return std::unexpected(Error::io(io::Error::from_errno(err)));
      }
      id = ++next_id_;
      auto& w = watches_[id];
      w.root = root;
      w.debounce = debounce;
      w.handler = std::make_shared<BatchHandler>(std::move(handler));
      attach(id, wd, root);
    }
    // The `.git` folder is watched before the call returns: a read of the
    // repository's own files that begins after it misses no change there.
    const std::string git = join(root, ".git");
    struct stat sb;
    if (lstat(git.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && !skipped_folder(git)) {
      bool ok;
      {
        auto lock = take();
        ok = add_below(id, git);
      }
      if (ok) ok = walk_tree(id, git, {}, false);
      auto lock = take();
      auto w = watches_.find(id);
      if (!ok) {
        give_up(id);
        wake();
      } else if (w != watches_.end()) {
        w->second.git_watched = Clock::now();
      }
    }
    std::thread([this, id, root, git] { walk(id, root, git); }).detach();
    return id;
  }

  void remove(std::uint64_t id) {
    auto lock = take();
    if (std::this_thread::get_id() != thread_id_) {
      idle_.wait(lock, [&] { return delivering_ != id; });
    }
    detach_all(id);
    watches_.erase(id);
  }

 private:
  struct Dir {
    std::uint64_t watch;
    std::string path;
  };
  struct Watch {
    std::string root;
    std::chrono::milliseconds debounce{};
    std::shared_ptr<BatchHandler> handler;
    std::set<int> wds;
    std::vector<std::string> pending;
    std::optional<Clock::time_point> first;
    Clock::time_point last;
    // The root folder was removed or moved away: its watches are gone, and
    // the loop tries to watch the path again until a folder is back there.
    bool root_gone = false;
    // The system's limit of watches was reached: the watch holds none and
    // is not tried again; `notice_due` until its handler heard of it.
    bool given_up = false;
    bool notice_due = false;
    // The walk's end goes out at once: a page that has not read the folder
    // yet hears of it before its first reads, which then cover it.
    bool flush = false;
    // When the `.git` folder below the root had all its watches, if it was
    // watched before the call returned.
    std::optional<Clock::time_point> git_watched;
    // The latest time by which the pending changes inside `.git` were made.
    std::optional<Clock::time_point> git_by;

    // A batch goes out once changes paused for the debounce time, or at the
    // latest after four times that, so that a steady stream is still seen.
    Clock::time_point due() const {
      return flush ? *first : std::min(last + debounce, *first + 4 * debounce);
    }
  };

  Hub(int fd, int wake) : fd_(fd), wake_(wake) {}

  bool at_limit() const {
    std::size_t limit = watch_limit.load();
    return limit != 0 && by_wd_.size() >= limit;
  }

  // Wakes the loop so that it sees a batch or a notice made outside it.
  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
  }

  // Gives up the watch once the limit of watches is reached: its watches go
  // back to the system for other folders, and its handler hears it once.
  void give_up(std::uint64_t id) {
    auto it = watches_.find(id);
    if (it == watches_.end() || it->second.given_up) return;
    report_limit_once(it->second.root);
    detach_all(id);
    it->second.given_up = true;
    it->second.notice_due = true;
    it->second.pending.clear();
    it->second.first.reset();
    it->second.git_by.reset();
  }

  // Adds a watch of one folder below a watch's root; false once the limit is
  // reached.
  bool add_below(std::uint64_t id, const std::string& path) {
    if (at_limit()) return false;
    int wd = inotify_add_watch(fd_, path.c_str(), kMask | IN_DONT_FOLLOW);
    if (wd < 0) return errno != ENOSPC;
    attach(id, wd, path);
    return true;
  }

  // Walks the folders below `top`, reading each folder off the lock and
  // taking it for one folder's watch at a time, so that no other watch waits
  // for the walk (a folder of thousands of folders would otherwise hold up
  // every other watch's start, and the delivery of changes, until all of its
  // watches were added); a `background` walk also lets anyone else who waits
  // for the lock go first. `skip` is left out with everything below it.
  // False once the limit of watches is reached; a watch that went meanwhile
  // ends the walk.
  bool walk_tree(std::uint64_t id, const std::string& top, const std::string& skip,
                 bool background) {
    std::vector<std::string> todo{top};
    while (!todo.empty()) {
      std::string cur = std::move(todo.back());
      todo.pop_back();
      DIR* d = opendir(cur.c_str());
      if (!d) continue;
      std::vector<std::string> below;
      while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join(cur, name);
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
          struct stat sb;
          is_dir = lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
        }
        if (is_dir && path != skip && !skipped_folder(path)) below.push_back(std::move(path));
      }
      closedir(d);
      for (auto& path : below) {
        auto lock = background ? take_after_others() : take();
        auto w = watches_.find(id);
        if (w == watches_.end() || w->second.given_up) return true;
        if (!add_below(id, path)) return false;
        todo.push_back(std::move(path));
      }
    }
    return true;
  }

  // Walks the folders below a new watch's root but its `.git` folder, which
  // was watched already when it is a folder, then reports the walk's end.
  void walk(std::uint64_t id, const std::string& root, const std::string& git) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(hooks_mu);
      hook = walk_hook;
    }
    if (hook) hook(root);
    bool git_watched;
    {
      auto lock = take();
      auto w = watches_.find(id);
      git_watched = w != watches_.end() && w->second.git_watched;
    }
    // A `.git` folder not watched beforehand is walked here.
    const bool ok = walk_tree(id, root, git_watched ? git : std::string(), true);
    {
      auto lock = take();
      auto w = watches_.find(id);
      if (w == watches_.end()) return;
      if (!ok) {
        give_up(id);
      } else if (!w->second.given_up && !w->second.root_gone) {
        // Inside `.git` this stands for what changed before its watches
        // were in place; elsewhere, for what changed during the walk.
        note(w->second, w->second.root, w->second.git_watched.value_or(Clock::now()));
        w->second.flush = true;
      }
    }
    wake();
  }

  // The lock, for anything but a walk in the background; counted while it is
  // waited for, so that such a walk lets it through first.
  std::unique_lock<std::mutex> take() {
    ++others_;
    std::unique_lock lock(mu_);
    --others_;
    return lock;
  }
  std::unique_lock<std::mutex> take_after_others() {
    while (others_.load() > 0) std::this_thread::yield();
    return std::unique_lock(mu_);
  }

  void attach(std::uint64_t id, int wd, const std::string& path) {
    auto& dirs = by_wd_[wd];
    for (auto& d : dirs) {
      if (d.watch == id) {
        d.path = path;
        return;
      }
    }
    dirs.push_back(Dir{id, path});
    watches_[id].wds.insert(wd);
  }

  void detach(std::uint64_t id, int wd) {
    auto it = by_wd_.find(wd);
    if (it == by_wd_.end()) return;
    std::erase_if(it->second, [&](const Dir& d) { return d.watch == id; });
    if (it->second.empty()) {
      inotify_rm_watch(fd_, wd);
      by_wd_.erase(it);
    }
  }

  void detach_all(std::uint64_t id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    for (int wd : it->second.wds) detach(id, wd);
    it->second.wds.clear();
  }

  // Adds a watch for every folder below `dir` (not following links). Each
  // entry found goes to `found` when given. False when the limit of watches
  // is reached.
  bool scan_below(std::uint64_t id, const std::string& dir, std::vector<std::string>* found) {
    std::vector<std::string> todo{dir};
    bool ok = true;
    while (!todo.empty()) {
      std::string cur = std::move(todo.back());
      todo.pop_back();
      DIR* d = opendir(cur.c_str());
      if (!d) continue;
      while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join(cur, name);
        if (found) found->push_back(path);
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
          struct stat sb;
          is_dir = lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
        }
        if (!is_dir || skipped_folder(path)) continue;
        if (at_limit()) {
          ok = false;
          break;
        }
        int wd = inotify_add_watch(fd_, path.c_str(), kMask | IN_DONT_FOLLOW);
        if (wd < 0) {
          if (errno == ENOSPC) ok = false;
          if (!ok) break;
          continue;
        }
        attach(id, wd, path);
        todo.push_back(std::move(path));
      }
      closedir(d);
      if (!ok) return false;
    }
    return true;
  }

  // Drops the watches of a folder that moved away and of everything below it.
  void forget_below(std::uint64_t id, const std::string& path) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    std::vector<int> gone;
    for (int wd : it->second.wds) {
      for (const auto& d : by_wd_[wd]) {
        if (d.watch == id && (d.path == path || d.path.starts_with(path + "/"))) gone.push_back(wd);
      }
    }
    for (int wd : gone) {
      it->second.wds.erase(wd);
      detach(id, wd);
    }
  }

  // Adds a changed path to the pending batch; what it stands for inside
  // `.git` was made before `git_by` (by default: now, as it was seen).
  void note(Watch& w, std::string path, std::optional<Clock::time_point> git_by = {}) {
    w.pending.push_back(std::move(path));
    w.last = Clock::now();
    if (!w.first) w.first = w.last;
    const auto by = git_by.value_or(w.last);
    if (!w.git_by || *w.git_by < by) w.git_by = by;
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // Changes were lost: every watch reports its whole folder.
      for (auto& [id, w] : watches_) {
        if (!w.given_up) note(w, w.root);
      }
      return;
    }
    auto it = by_wd_.find(ev.wd);
    if (it == by_wd_.end()) return;
    std::string_view name = ev.len ? std::string_view(ev.name) : std::string_view();
    auto dirs = it->second;  // the handling below may change the map
    for (const auto& d : dirs) {
      auto w = watches_.find(d.watch);
      if (w == watches_.end()) continue;
      std::string path = join(d.path, name);
      bool root = d.path == w->second.root && !ev.len;
      if (root && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
        // The folder itself went away (a moved one keeps its watches, on
        // the folder at its new place): drop them all and wait for the path.
        if (!w->second.root_gone) {
          w->second.root_gone = true;
          detach_all(d.watch);
          note(w->second, w->second.root);
        }
        continue;
      }
      if (ev.mask & IN_IGNORED) {
        w->second.wds.erase(ev.wd);
        continue;
      }
      if ((ev.mask & IN_ISDIR) && (ev.mask & IN_MOVED_FROM)) forget_below(d.watch, path);
      if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO)) && !skipped_folder(path)) {
        // A new folder: watch it, then report what it already holds, which
        // may have been made before its watch was in place.
        if (!add_below(d.watch, path)) {
          give_up(d.watch);
          continue;
        }
        std::vector<std::string> found;
        if (!scan_below(d.watch, path, &found)) {
          give_up(d.watch);
          continue;
        }
        for (auto& f : found) note(w->second, std::move(f));
      }
      note(w->second, std::move(path));
    }
    if (ev.mask & IN_IGNORED) by_wd_.erase(ev.wd);
  }

  // Watches again each root that came back, and reports it whole.
  void rearm() {
    auto lock = take();
    for (auto& [id, w] : watches_) {
      if (!w.root_gone || w.given_up) continue;
      int wd = inotify_add_watch(fd_, w.root.c_str(), kMask);
      if (wd < 0) continue;
      w.root_gone = false;
      attach(id, wd, w.root);
      // Noted once the folders below are watched: what changed before is
      // covered by the note's time.
      if (!scan_below(id, w.root, nullptr)) {
        give_up(id);
        continue;
      }
      note(w, w.root);
    }
  }

  void loop() {
    {
      auto lock = take();
      thread_id_ = std::this_thread::get_id();
    }
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      int timeout = -1;
      {
        auto lock = take();
        auto now = Clock::now();
        for (const auto& [id, w] : watches_) {
          if (w.notice_due) timeout = 0;
          if (w.root_gone && !w.given_up && (timeout < 0 || timeout > kRearmMs)) {
            timeout = kRearmMs;
          }
          if (!w.first) continue;
          auto left = std::chrono::ceil<std::chrono::milliseconds>(w.due() - now);
          int ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
          if (timeout < 0 || ms < timeout) timeout = ms;
        }
      }
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int rc = poll(p, 2, timeout);
      if (rc < 0 && errno != EINTR) return;
      if (rc > 0 && (p[1].revents & POLLIN)) {
        std::uint64_t count;
        [[maybe_unused]] auto r = read(wake_, &count, sizeof count);
      }
      if (rc > 0 && (p[0].revents & POLLIN)) {
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0) {
          auto lock = take();
          for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            handle(*ev);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          }
        }
      }
      rearm();
      deliver_due();
    }
  }

  void deliver_due() {
    auto lock = take();
    auto now = Clock::now();
    std::vector<std::uint64_t> due;
    for (const auto& [id, w] : watches_) {
      if (w.notice_due || (w.first && now >= w.due())) due.push_back(id);
    }
    for (std::uint64_t id : due) {
      auto it = watches_.find(id);
      if (it == watches_.end()) continue;
      Batch batch;
      if (it->second.notice_due) {
        it->second.notice_due = false;
        batch = LimitReached{};
      } else {
        batch = Changes(std::move(it->second.pending), it->second.git_by.value_or(now));
        it->second.pending.clear();
        it->second.git_by.reset();
        it->second.first.reset();
        it->second.flush = false;
      }
      auto handler = it->second.handler;
      delivering_ = id;
      lock.unlock();
      (*handler)(batch);
      lock.lock();
      delivering_ = 0;
      idle_.notify_all();
    }
  }

  int fd_;
  int wake_;
  std::mutex mu_;
  std::atomic<int> others_{0};  // threads waiting in take()
  std::condition_variable idle_;
  std::thread::id thread_id_;
  std::uint64_t next_id_ = 0;
  std::uint64_t delivering_ = 0;
  std::unordered_map<int, std::vector<Dir>> by_wd_;
  std::unordered_map<std::uint64_t, Watch> watches_;
};

class InotifyWatch : public FolderWatch {
 public:
  InotifyWatch(Hub* hub, std::uint64_t id) : hub_(hub), id_(id) {}
  ~InotifyWatch() override { hub_->remove(id_); }

 private:
  Hub* hub_;
  std::uint64_t id_;
};

}  // namespace

void set_walk_hook(std::function<void(const std::string& root)> hook) {
  std::lock_guard lock(hooks_mu);
  walk_hook = std::move(hook);
}

void set_watch_limit(std::size_t limit) {
  watch_limit = limit;
}

Result<std::unique_ptr<FolderWatch>> watch_folder(const std::string& folder,
                                                  std::chrono::milliseconds debounce,
                                                  BatchHandler handler) {
  std::string why;
  Hub* hub = Hub::get(why);
  if (!hub) return std::unexpected(Error::io(io::Error::other("inotify: " + why)));
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  auto id = TRY(hub->add(root, debounce, std::move(handler)));
  return std::make_unique<InotifyWatch>(hub, id);
}

}  // namespace corvalent::watch
