// Folder watches on inotify: one inotify instance and one thread for the
// whole process (the system allows few instances per user), one watch per
// folder, batches gathered per folder watch.

#include "corvalent/desktop/folder_watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

// A git folder outside the watched folder that holds the repository's
// state: its own, where `.git` is a file (a linked worktree, a submodule, a
// separate git folder) or a link, watched whole but for what never matters;
// and the common one of a linked worktree, of which only the refs,
// packed-refs, the configuration and the worktrees' HEADs are its state.
struct Place {
  std::string dir;
  bool whole;
};
using Places = std::vector<Place>;

// The first line of a small file, without its line end; none when unreadable.
std::optional<std::string> first_line(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return std::nullopt;
  std::string line(buf, static_cast<std::size_t>(n));
  line.resize(std::min(line.find('\n'), line.size()));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// The folder at `path` (relative to `base`), links resolved; none when it
// isn't a folder.
std::optional<std::string> real_folder(const std::string& base, const std::string& path) {
  const std::string full = path.starts_with('/') ? path : join(base, path);
  char* real = realpath(full.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = real;
  std::free(real);
  struct stat sb;
  if (stat(out.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return std::nullopt;
  return out;
}

// Where the state of the repository at `root` lives outside its `.git`
// folder, read as git reads it: the `.git` file's "gitdir:" line (or the
// `.git` link), then that folder's `commondir`.
Places git_places(const std::string& root) {
  const std::string dot = join(root, ".git");
  struct stat sb;
  if (lstat(dot.c_str(), &sb) != 0 || S_ISDIR(sb.st_mode)) return {};
  std::optional<std::string> git;
  if (S_ISLNK(sb.st_mode)) {
    git = real_folder(root, dot);
  } else if (S_ISREG(sb.st_mode)) {
    constexpr std::string_view kGitdir = "gitdir: ";
    auto line = first_line(dot);
    if (line && line->starts_with(kGitdir)) git = real_folder(root, line->substr(kGitdir.size()));
  }
  if (!git) return {};
  Places places{{*git, true}};
  if (auto common = first_line(join(*git, "commondir"))) {
    auto dir = real_folder(*git, *common);
    if (dir && *dir != *git) places.push_back({*dir, false});
  }
  return places;
}

// The innermost place that holds the path below it, with the path's rest.
const Place* place_of(const Places& places, std::string_view path, std::string_view& rest) {
  const Place* found = nullptr;
  for (const auto& p : places) {
    if (path.size() > p.dir.size() && path.starts_with(p.dir) && path[p.dir.size()] == '/' &&
        (!found || p.dir.size() > found->dir.size())) {
      found = &p;
      rest = path.substr(p.dir.size() + 1);
    }
  }
  return found;
}

bool never_matters(std::string_view first) {
  return first == "objects" || first == "logs" || first == "corvalent";
}

// A folder of a place that gets no watch: refs and the worktrees' own
// folders are all the common folder's watches.
bool skipped_in(const Place& p, std::string_view rest) {
  std::string_view first = rest.substr(0, rest.find('/'));
  if (p.whole) return never_matters(first);
  if (first == "refs") return false;
  return first != "worktrees" || std::ranges::count(rest, '/') > 1;
}

// A change in a place that says nothing of the repository's state.
bool ignored_in(const Place& p, std::string_view rest) {
  if (rest.ends_with(".lock")) return true;
  std::string_view first = rest.substr(0, rest.find('/'));
  if (p.whole) return never_matters(first);
  if (rest == "HEAD" || rest == "packed-refs" || rest == "config" || first == "refs") return false;
  if (first != "worktrees") return true;
  auto depth = std::ranges::count(rest, '/');
  return depth > 2 || (depth == 2 && !rest.ends_with("/HEAD"));
}

// A change the watch doesn't report.
bool ignored(const Places& places, const std::string& path) {
  std::string_view rest;
  const Place* p = place_of(places, path, rest);
  return p && ignored_in(*p, rest);
}

// Folders inside Git's object store and reflogs change with every write and
// never matter, so they get no watch; nor do the folders of a place outside
// its state.
bool skipped_folder(const Places& places, const std::string& path) {
  std::string_view below;
  if (const Place* p = place_of(places, path, below)) return skipped_in(*p, below);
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

  // Watches the root folder and its git folders (its `.git` folder, or the
  // places outside it) and returns; the other folders below it are walked by
  // a thread of their own, off the lock, and the walk's end is reported as a
  // change of the root, which catches what changed while it went on.
  Result<std::uint64_t> add(const std::string& root, std::chrono::milliseconds debounce,
                            BatchHandler handler) {
    Places places = git_places(root);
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
      w.places = places;
      w.walking = true;
      attach(id, wd, root);
    }
    // The git folders are watched before the call returns: a read of the
    // repository's own files that begins after it misses no change there.
    const std::string git = join(root, ".git");
    std::vector<std::string> tops;
    struct stat sb;
    if (lstat(git.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && !skipped_folder(places, git)) {
      tops.push_back(git);
    }
    for (const auto& p : places) tops.push_back(p.dir);
    if (!tops.empty()) {
      bool ok = true;
      for (const auto& top : tops) {
        {
          auto lock = take();
          ok = add_below(id, top);
        }
        if (ok) ok = walk_tree(id, top, {}, false, places);
        if (!ok) break;
      }
      auto lock = take();
      auto w = watches_.find(id);
      if (!ok) {
        give_up(id);
        wake();
      } else if (w != watches_.end()) {
        w->second.git_watched = Clock::now();
      }
    }
    std::thread([this, id, root, git, places = std::move(places)] {
      walk(id, root, git, places);
    }).detach();
    return id;
  }

  // Asks the loop to read every event queued so far, then waits for that,
  // for the watch's walk to end and for its pending batch to go out.
  void settled(std::uint64_t id) {
    auto lock = take();
    const std::uint64_t ticket = ++drain_asked_;
    wake();
    idle_.wait(lock, [&] {
      if (drained_ < ticket) return false;
      auto w = watches_.find(id);
      if (w == watches_.end()) return true;
      return !w->second.walking && !w->second.first && !w->second.notice_due && delivering_ != id;
    });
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
    Places places;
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
    // The folders below the root are being walked.
    bool walking = false;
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
  bool walk_tree(std::uint64_t id, const std::string& top, const std::string& skip, bool background,
                 const Places& places) {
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
        if (is_dir && path != skip && !skipped_folder(places, path)) {
          below.push_back(std::move(path));
        }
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
  void walk(std::uint64_t id, const std::string& root, const std::string& git,
            const Places& places) {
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
    const bool ok = walk_tree(id, root, git_watched ? git : std::string(), true, places);
    {
      auto lock = take();
      auto w = watches_.find(id);
      if (w == watches_.end()) return;
      w->second.walking = false;
      idle_.notify_all();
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
    auto watch = watches_.find(id);
    const Places places = watch != watches_.end() ? watch->second.places : Places{};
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
        if (!is_dir || skipped_folder(places, path)) continue;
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
      const Places& places = w->second.places;
      if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO)) &&
          !skipped_folder(places, path)) {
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
        for (auto& f : found) {
          if (!ignored(places, f)) note(w->second, std::move(f));
        }
      }
      if (!ignored(places, path)) note(w->second, std::move(path));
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
      bool ok = scan_below(id, w.root, nullptr);
      for (const auto& p : w.places) {
        if (!ok) break;
        ok = add_below(id, p.dir) && scan_below(id, p.dir, nullptr);
      }
      if (!ok) {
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
      // A waiter in `settled` asked for everything queued before it: the
      // queue is read to its end then, whatever the poll said.
      std::uint64_t asked;
      {
        auto lock = take();
        asked = drain_asked_;
      }
      if ((rc > 0 && (p[0].revents & POLLIN)) || asked != drained_) {
        for (;;) {
          ssize_t n = read(fd_, buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          auto lock = take();
          for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            handle(*ev);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          }
        }
      }
      if (asked != drained_) {
        auto lock = take();
        drained_ = asked;
        idle_.notify_all();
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
  // Signalled when a delivery ends, a walk ends or the queue was read for
  // `settled`.
  std::condition_variable idle_;
  std::thread::id thread_id_;
  // The `settled` calls' requests to read the queue, and the latest request
  // served (written by the loop, under the lock).
  std::uint64_t drain_asked_ = 0;
  std::uint64_t drained_ = 0;
  std::uint64_t next_id_ = 0;
  std::uint64_t delivering_ = 0;
  std::unordered_map<int, std::vector<Dir>> by_wd_;
  std::unordered_map<std::uint64_t, Watch> watches_;
};

class InotifyWatch : public FolderWatch {
 public:
  InotifyWatch(Hub* hub, std::uint64_t id) : hub_(hub), id_(id) {}
  ~InotifyWatch() override { hub_->remove(id_); }
  void settled() override { hub_->settled(id_); }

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
