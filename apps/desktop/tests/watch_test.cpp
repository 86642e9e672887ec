// ctest-label: git
#include "corvalent/desktop/watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <variant>

#include "corvalent/branch.hpp"
#include "corvalent/desktop/folder_watch.hpp"
#include "corvalent/diff.hpp"
#include "corvalent/log.hpp"
#include "corvalent/stash.hpp"
#include "corvalent/status.hpp"
#include "memory_app.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Event;
using testing::MemoryHandle;
using testing::TempDir;
using testing::TestRepo;
using watch::Batch;

// How long a watch left alone is given to show that it raises nothing
// unprompted: there is no state to wait for when nothing should happen.
std::chrono::milliseconds quiet_time() {
  return testing::scaled(700ms);
}

Event changed(const std::string& location) {
  return Event{"repo-changed", "\"" + location + "\""};
}

// A change of work-tree files only.
Event tree_changed(const std::string& location) {
  return Event{"work-tree-changed", "{\"location\":\"" + location + "\",\"index\":false}"};
}

// Starts the watch and lets its walk's own event pass.
void watch_settled(watch::Watchers& w, const std::shared_ptr<MemoryHandle>& h,
                   const std::string& location) {
  w.watch(h, location);
  ASSERT_TRUE(h->wait_for(1));
  w.wait_settled(location);
  h->clear();
}

// One event per batch with a relevant path, by the widest reach of its
// paths: the work tree's files alone, the index, or the repository.
TEST(WatchBatches, OneEventForABatchWithARelevantPath) {
  const std::string r = "/w/R";
  enum Sent { kNone, kTree, kIndex, kRefs, kRepo };
  struct Case {
    std::vector<std::string> paths;
    Sent sent;
  };
  const Case cases[] = {
      {{r + "/src/main.c"}, kTree},
      {{r + "/package.lock"}, kTree},
      {{r + "/.gitignore"}, kTree},
      {{r + "/\xff\xfe.txt"}, kTree},
      {{r + "/.git/index"}, kIndex},
      {{r + "/a", r + "/.git/index", r + "/b"}, kIndex},
      {{r + "/.git/index.lock", r + "/.git/index", r + "/a"}, kIndex},
      // What commits, checkouts, merges, rebases, resets, fetches, stashes
      // and branch or tag changes write: never the configuration.
      {{r + "/.git/HEAD"}, kRefs},
      {{r + "/.git/refs/heads/main"}, kRefs},
      {{r + "/.git/refs/tags/v1"}, kRefs},
      {{r + "/.git/refs/remotes/origin/main", r + "/.git/FETCH_HEAD"}, kRefs},
      {{r + "/.git/packed-refs"}, kRefs},
      {{r + "/a", r + "/.git/refs/stash", r + "/.git/index"}, kRefs},
      {{r + "/.git/index", r + "/.git/COMMIT_EDITMSG", r + "/.git/refs/heads/main"}, kRefs},
      {{r + "/.git/ORIG_HEAD", r + "/.git/MERGE_HEAD", r + "/.git/MERGE_MSG",
        r + "/.git/MERGE_MODE", r + "/.git/AUTO_MERGE"},
       kRefs},
      {{r + "/.git/CHERRY_PICK_HEAD", r + "/.git/REVERT_HEAD", r + "/.git/SQUASH_MSG"}, kRefs},
      {{r + "/.git/rebase-merge"}, kRefs},
      {{r + "/.git/rebase-merge/done", r + "/.git/rebase-apply/next"}, kRefs},
      {{r + "/.git/sequencer/todo"}, kRefs},
      // The configuration, and anything else of a git folder, reach it all.
      {{r + "/.git/config"}, kRepo},
      {{r + "/.git/config.worktree"}, kRepo},
      {{r + "/.git/info/exclude"}, kRepo},
      {{r + "/.git/hooks/pre-commit"}, kRepo},
      {{r + "/.git/shallow"}, kRepo},
      {{r + "/.git/worktrees/w/HEAD"}, kRepo},
      {{r + "/.git/HEADS"}, kRepo},
      {{r + "/.git/refsx"}, kRepo},
      {{r + "/.git/something-new"}, kRepo},
      // A batch takes the widest reach of its paths.
      {{r + "/.git/refs/heads/main", r + "/.git/config", r + "/a"}, kRepo},
      {{r + "/.git/config", r + "/.git/HEAD"}, kRepo},
      {{r + "/.git/HEAD", r + "/.gitmodules"}, kRepo},
      {{r + "/.git/modules/x/objects/ab"}, kRepo},
      {{r + "/.git/modules/x/HEAD"}, kRepo},
      {{r + "/sub/.git/HEAD"}, kRepo},
      {{r + "/sub/.git/refs/heads/main"}, kRepo},
      {{r + "/.gitmodules"}, kRepo},
      {{r + "/.gitattributes"}, kRepo},
      // The folder itself: a walk's end or changes the system dropped.
      {{r}, kRepo},
      {{"/elsewhere/a"}, kRepo},
      {{r + "/.git/objects/ab/cdef"}, kNone},
      {{r + "/.git/logs/HEAD"}, kNone},
      {{r + "/.git/corvalent/undo.json"}, kNone},
      {{r + "/.git/index.lock"}, kNone},
      {{r + "/.git/refs/heads/main.lock"}, kNone},
      {{r + "/.git"}, kNone},
      {{r + "/sub/.git"}, kNone},
      {{r + "/.git/objects/1", r + "/.git/objects/2"}, kNone},
      {{}, kNone},
  };
  for (const auto& c : cases) {
    MemoryHandle h;
    watch::on_debounced_events(h, r, Batch(c.paths));
    const std::string shown = c.paths.empty() ? "(empty)" : c.paths.back();
    const std::vector<Event> none;
    const std::vector<Event> repo = {Event{"repo-changed", "\"" + r + "\""}};
    const std::vector<Event> refs = {Event{"refs-changed", "\"" + r + "\""}};
    auto tree = [&](bool index) {
      return std::vector<Event>{
          Event{"work-tree-changed",
                "{\"location\":\"" + r + "\",\"index\":" + (index ? "true" : "false") + "}"}};
    };
    switch (c.sent) {
      case kNone:
        EXPECT_EQ(h.events(), none) << shown;
        break;
      case kTree:
        EXPECT_EQ(h.events(), tree(false)) << shown;
        break;
      case kIndex:
        EXPECT_EQ(h.events(), tree(true)) << shown;
        break;
      case kRefs:
        EXPECT_EQ(h.events(), refs) << shown;
        break;
      case kRepo:
        EXPECT_EQ(h.events(), repo) << shown;
        break;
    }
  }
  // The location is written as JSON text.
  MemoryHandle quoted;
  watch::on_debounced_events(quoted, "loc \"q\"", Batch(std::vector<std::string>{"/x"}));
  EXPECT_EQ(quoted.events(), (std::vector<Event>{Event{"repo-changed", R"("loc \"q\"")"}}));
  MemoryHandle h;
  watch::on_debounced_events(h, r, Batch(watch::WatchError{"lost"}));
  EXPECT_TRUE(h.events().empty());
}

TEST(WatchBatches, TheLimitsNoticeNamesTheFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"/w/Repo", "Repo"}, {"/w/Repo/", "Repo"}, {"/", "repo"}, {"/w/\xff", "\xEF\xBF\xBD"}};
  for (const auto& [location, name] : cases) {
    EXPECT_EQ(watch::too_many_folders(location),
              "Too many folders to watch in " + name +
                  ": changes made outside show when you refresh. Raise "
                  "fs.inotify.max_user_watches to watch it all.")
        << location;
  }
  MemoryHandle h;
  watch::on_debounced_events(h, "/w/R", Batch(watch::LimitReached{}));
  const std::vector<Event> one = {
      Event{"watch-notice",
            "{\"location\":\"/w/R\",\"text\":\"" + watch::too_many_folders("/w/R") + "\"}"}};
  EXPECT_EQ(h.events(), one);
}

TEST(WatchBatches, AnEventMakesTheNextHistoryReadCheck) {
  testing::isolate_git();
  testing::TestDb db;
  // A clock that stands still: every read is within the freshness window.
  auto state = db.state([] { return std::chrono::steady_clock::time_point(); });
  TestRepo r;
  r.commit("one");
  auto repo = state->repo(r.str());
  ASSERT_TRUE(repo);
  ASSERT_EQ((*state->log(*repo, r.str()))->size(), 1u);
  r.commit("two");
  ASSERT_EQ((*state->log(*repo, r.str()))->size(), 1u);

  MemoryHandle h;
  h.set_state(state);
  watch::on_debounced_events(h, r.str(), Batch(std::vector<std::string>{r.str() + "/.git/HEAD"}));
  EXPECT_EQ(h.count(), 1u);
  EXPECT_EQ((*state->log(*repo, r.str()))->size(), 2u);
  // The remote sessions' callback does the same.
  r.commit("three");
  watch::emit_repo_changed(h, r.str());
  EXPECT_EQ((*state->log(*repo, r.str()))->size(), 3u);
  h.set_state(nullptr);
}

TEST(Watchers, OneEntryPerExactTextAndNoneForAMissingFolder) {
  auto h = std::make_shared<MemoryHandle>();
  watch::Watchers w;
  TempDir dir;
  w.watch(h, dir.str());
  w.watch(h, dir.str());
  EXPECT_EQ(w.size(), 1u);
  w.watch(h, dir.str() + "/");
  EXPECT_EQ(w.size(), 2u);
  const std::string later = dir.str() + "/later";
  w.watch(h, later);
  EXPECT_FALSE(w.contains(later));
  fs::create_directory(later);
  w.watch(h, later);
  EXPECT_TRUE(w.contains(later));
  w.forget_host("anything");
  EXPECT_EQ(w.size(), 3u);
}

TEST(Watchers, AFolderRaisesOneEventPerBatchWithTheWatchedText) {
  auto h = std::make_shared<MemoryHandle>();
  watch::Watchers w;
  TempDir dir;
  const std::string loc = dir.str() + "/";
  watch_settled(w, h, loc);
  for (int i = 0; i < 5; ++i) testing::write_file(dir.path() / ("f" + std::to_string(i)), "x");
  ASSERT_TRUE(h->wait_for(1));
  w.wait_settled(loc);
  EXPECT_EQ(h->events(), std::vector<Event>{tree_changed(loc)});

  // Nothing happening raises nothing: a bounded wait, as nothing is to come.
  h->clear();
  std::this_thread::sleep_for(quiet_time());
  w.wait_settled(loc);
  EXPECT_EQ(h->count(), 0u);

  // Folders made later are watched, with what they held before their watch.
  fs::create_directories(dir.path() / "a/b/c");
  testing::write_file(dir.path() / "a/b/c/deep", "x");
  ASSERT_TRUE(h->wait_for(1));
  w.wait_settled(loc);
  h->clear();
  testing::write_file(dir.path() / "a/b/c/deep", "changed");
  ASSERT_TRUE(h->wait_for(1));
  EXPECT_EQ(h->events().front(), tree_changed(loc));

  // A folder moved in is watched too.
  TempDir outside;
  fs::create_directories(outside.path() / "m/n");
  w.wait_settled(loc);
  h->clear();
  fs::rename(outside.path() / "m", dir.path() / "m");
  ASSERT_TRUE(h->wait_for(1));
  w.wait_settled(loc);
  h->clear();
  testing::write_file(dir.path() / "m/n/file", "x");
  ASSERT_TRUE(h->wait_for(1));
}

TEST(Watchers, AFolderRemovedOrMovedAwayRaisesAChangeAndIsWatchedAgainWhenItIsBack) {
  auto h = std::make_shared<MemoryHandle>();
  watch::Watchers w;
  TempDir parent;
  const fs::path root = parent.path() / "repo";
  fs::create_directories(root / "sub");
  const std::string loc = root.string();
  w.watch(h, loc);
  TempDir away;
  // Removed whole, then moved away: each time the change is raised, and a
  // folder put back at the path is watched, its subfolders too.
  for (bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "removed" : "moved away");
    h->clear();
    if (remove) {
      fs::remove_all(root);
    } else {
      fs::rename(root, away.path() / "moved");
    }
    ASSERT_TRUE(h->wait_for(1));
    EXPECT_EQ(h->events().front(), changed(loc));
    w.wait_settled(loc);
    h->clear();
    fs::create_directories(root / "sub");
    // The folder back at the path is reported once it is watched.
    ASSERT_TRUE(h->wait_for(1));
    w.wait_settled(loc);
    h->clear();
    testing::write_file(root / "sub" / "new", "x");
    ASSERT_TRUE(h->wait_for(1));
    EXPECT_EQ(h->events().front(), tree_changed(loc));
  }
}

TEST(Watchers, LinksAreNotFollowed) {
  auto h = std::make_shared<MemoryHandle>();
  watch::Watchers w;
  TempDir dir;
  TempDir elsewhere;
  fs::create_directory_symlink("/", dir.path() / "root");
  fs::create_directory_symlink(elsewhere.path(), dir.path() / "link");
  // Following the link to / would watch the whole system (and hang here).
  watch_settled(w, h, dir.str());
  ASSERT_TRUE(w.contains(dir.str()));
  // Were the link followed, the write's change would be queued before it
  // returned, and in a batch handled once the watch is settled.
  testing::write_file(elsewhere.path() / "file", "x");
  w.wait_settled(dir.str());
  EXPECT_EQ(h->count(), 0u);
  // A link made later is not followed either.
  fs::create_directory_symlink(elsewhere.path(), dir.path() / "later");
  ASSERT_TRUE(h->wait_for(1));
  w.wait_settled(dir.str());
  h->clear();
  testing::write_file(elsewhere.path() / "file2", "x");
  w.wait_settled(dir.str());
  EXPECT_EQ(h->count(), 0u);
}

TEST(Watchers, LostChangesRaiseAnEventForTheFolder) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  limit_file >> limit;
  if (limit <= 0 || limit > 100000) GTEST_SKIP() << "queue limit " << limit;

  // A watch whose handler holds the shared watcher thread, so that the
  // system's queue fills up meanwhile.
  TempDir blocker_dir;
  std::atomic<bool> walked = false;
  std::atomic<bool> entered = false;
  std::atomic<bool> release = false;
  auto blocker = watch::watch_folder(blocker_dir.str(), watch::kDebounce, [&](const Batch&) {
    // The first batch is the end of the watch's own walk.
    if (!walked.exchange(true)) return;
    entered = true;
    while (!release) std::this_thread::sleep_for(10ms);
  });
  ASSERT_TRUE(blocker);
  ASSERT_TRUE(testing::wait_until("the blocker's walk to end", [&] { return walked.load(); }));

  auto h = std::make_shared<MemoryHandle>();
  watch::Watchers w;
  TestRepo r;
  watch_settled(w, h, r.str());

  testing::write_file(blocker_dir.path() / "go", "x");
  ASSERT_TRUE(testing::wait_until("the blocking handler to run", [&] { return entered.load(); }));
  // Lock files inside .git raise nothing on their own.
  for (long i = 0; i < limit + 1000; ++i) {
    std::ofstream(r.path() / ".git" / ("f" + std::to_string(i) + ".lock"));
  }
  release = true;
  ASSERT_TRUE(h->wait_for(1));
  EXPECT_EQ(h->events().front(), changed(r.str()));
  blocker->reset();
}

// Holds every walk of a new watch until released, counting them.
struct HeldWalks {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> walked;
  bool released = false;

  HeldWalks() {
    watch::set_walk_hook([this](const std::string& root) {
      std::unique_lock lock(mu);
      walked.push_back(root);
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    });
  }
  ~HeldWalks() {
    release();
    watch::set_walk_hook(nullptr);
  }
  bool wait_walking(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, testing::scaled(testing::kWaitLimit),
                       [&] { return walked.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

// A repository with many ignored folders, as a build's output makes them.
void add_ignored_folders(TestRepo& r, int n) {
  r.commit("one", {{".gitignore", "out/\n"}, {"a.txt", "1\n"}});
  for (int i = 0; i < n; ++i) fs::create_directories(r.path() / "out" / std::to_string(i) / "x");
}

TEST(Watchers, AWalkUnderWayHoldsNoOtherCall) {
  testing::isolate_git();
  TestRepo big;
  add_ignored_folders(big, 50);
  TestRepo other;
  other.commit("one");
  HeldWalks held;
  auto h = std::make_shared<MemoryHandle>();
  watch::Watchers w;
  // The call returns while its walk is held, and so do calls for another
  // repository and reads of the watchers.
  w.watch(h, big.str());
  ASSERT_TRUE(held.wait_walking(1));
  EXPECT_TRUE(w.contains(big.str()));
  w.watch(h, other.str());
  EXPECT_EQ(w.size(), 2u);
  ASSERT_TRUE(held.wait_walking(2));
  held.release();
  // The walk's end is reported, so that a change made while it went on is
  // read; afterwards a change deep below is seen.
  ASSERT_TRUE(h->wait_for(2));
  w.wait_settled(big.str());
  w.wait_settled(other.str());
  const auto events = h->events();
  EXPECT_NE(std::find(events.begin(), events.end(), changed(big.str())), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), changed(other.str())), events.end());
  h->clear();
  testing::write_file(big.path() / "out" / "49" / "x" / "f", "x");
  ASSERT_TRUE(h->wait_for(1));
  EXPECT_EQ(h->events().front(), tree_changed(big.str()));
}

TEST(Watchers, PastTheLimitTheEntryStaysAndTheNoticeComesOnce) {
  testing::isolate_git();
  TestRepo big;
  add_ignored_folders(big, 40);
  const std::string name = fs::path(big.str()).filename().string();
  watch::set_watch_limit(30);
  struct Unlimit {
    ~Unlimit() { watch::set_watch_limit(0); }
  } unlimit;
  auto h = std::make_shared<MemoryHandle>();
  watch::Watchers w;
  std::atomic<int> walks = 0;
  watch::set_walk_hook([&](const std::string&) { ++walks; });
  struct Unhook {
    ~Unhook() { watch::set_walk_hook(nullptr); }
  } unhook;
  w.watch(h, big.str());
  ASSERT_TRUE(h->wait_for(1));
  const Event notice{"watch-notice", "{\"location\":\"" + big.str() + "\",\"text\":\"" +
                                         watch::too_many_folders(big.str()) + "\"}"};
  EXPECT_EQ(h->events().front(), notice);
  EXPECT_NE(notice.payload.find("in " + name + ":"), std::string::npos);
  // The entry is kept: a refresh's watch walks no more and says nothing again.
  EXPECT_TRUE(w.contains(big.str()));
  w.watch(h, big.str());
  w.watch(h, big.str());
  EXPECT_EQ(walks.load(), 1);
  // Its watches went back: another folder is still watched whole.
  TempDir small;
  fs::create_directories(small.path() / "a/b");
  w.watch(h, small.str());
  ASSERT_TRUE(testing::wait_until("the small folder's walk to end", [&] {
    const auto e = h->events();
    return std::find(e.begin(), e.end(), changed(small.str())) != e.end();
  }));
  w.wait_settled(big.str());
  w.wait_settled(small.str());
  const auto events = h->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), notice), 1);
  h->clear();
  testing::write_file(small.path() / "a/b/f", "x");
  ASSERT_TRUE(h->wait_for(1));
  EXPECT_EQ(h->events().front(), tree_changed(small.str()));
}

// A repository with a linked worktree, a second one, a submodule and two
// work trees whose git folders are kept elsewhere: in each, `.git` is a file
// (or, in the last, a link) that names a git folder outside the folder
// watched.
struct OutsideGitFolders {
  TempDir top;
  fs::path main = top.path() / "main";
  fs::path side = top.path() / "side";
  fs::path other = top.path() / "other";
  fs::path sub = main / "lib";
  fs::path separate = top.path() / "separate";
  fs::path linked = top.path() / "linked";

  OutsideGitFolders() {
    testing::isolate_git();
    fs::create_directories(main);
    git(main, {"init", "-q", "-b", "main"});
    git(main, {"commit", "-q", "--allow-empty", "-m", "one"});
    git(main, {"worktree", "add", "-q", "-b", "side", side.string()});
    git(main, {"worktree", "add", "-q", "-b", "other", other.string()});
    const fs::path lib = top.path() / "lib-origin";
    fs::create_directories(lib);
    git(lib, {"init", "-q", "-b", "main"});
    git(lib, {"commit", "-q", "--allow-empty", "-m", "lib"});
    git(main, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "lib"});
    git(main, {"commit", "-q", "-m", "add lib"});
    git(top.path(), {"init", "-q", "-b", "main", "--separate-git-dir",
                     (top.path() / "store.git").string(), separate.string()});
    git(separate, {"commit", "-q", "--allow-empty", "-m", "one"});
    git(top.path(), {"init", "-q", "-b", "main", "--separate-git-dir",
                     (top.path() / "linked.git").string(), linked.string()});
    fs::remove(linked / ".git");
    fs::create_directory_symlink(top.path() / "linked.git", linked / ".git");
    git(linked, {"commit", "-q", "--allow-empty", "-m", "one"});
  }
  static void git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    testing::sh(dir, args);
  }
};

TEST(Watchers, AGitFolderOutsideTheFolderIsWatchedWhereTheStateLives) {
  OutsideGitFolders f;
  struct Step {
    std::string what;
    fs::path where;
    std::vector<std::string> git;
  };
  struct Case {
    fs::path location;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {f.side,
       {
           {"a commit in the main folder", f.main, {"commit", "-q", "--allow-empty", "-m", "m"}},
           {"a commit in the worktree", f.side, {"commit", "-q", "--allow-empty", "-m", "s"}},
           {"a branch switch in the worktree", f.side, {"switch", "-q", "-c", "side2"}},
           {"HEAD detached in the main folder", f.main, {"switch", "-q", "--detach"}},
           {"a branch made in the main folder", f.main, {"branch", "feature/a"}},
           {"a branch in a folder made before", f.main, {"branch", "feature/b"}},
           {"a tag made in the main folder", f.main, {"tag", "v1"}},
           {"refs packed in the main folder", f.main, {"pack-refs", "--all"}},
           {"HEAD detached in another worktree", f.other, {"switch", "-q", "--detach"}},
           {"a remote added in the main folder", f.main, {"remote", "add", "up", "/nowhere"}},
       }},
      {f.main,
       {
           {"a commit in the worktree", f.side, {"commit", "-q", "--allow-empty", "-m", "s2"}},
       }},
      {f.sub,
       {
           {"a commit", f.sub, {"commit", "-q", "--allow-empty", "-m", "in lib"}},
           {"a branch switch", f.sub, {"switch", "-q", "-c", "lib2"}},
           {"a branch made", f.sub, {"branch", "lib3"}},
       }},
      {f.separate,
       {
           {"a commit", f.separate, {"commit", "-q", "--allow-empty", "-m", "two"}},
           {"a branch switch", f.separate, {"switch", "-q", "-c", "sep2"}},
           {"a branch made", f.separate, {"branch", "sep3"}},
       }},
      {f.linked,
       {
           {"a commit", f.linked, {"commit", "-q", "--allow-empty", "-m", "two"}},
           {"a branch switch", f.linked, {"switch", "-q", "-c", "linked2"}},
       }},
  };
  for (const auto& c : cases) {
    const std::string loc = c.location.string();
    SCOPED_TRACE(loc);
    auto h = std::make_shared<MemoryHandle>();
    watch::Watchers w;
    w.watch(h, loc);
    ASSERT_TRUE(h->wait_for(1));  // the end of the watch's walk
    h->clear();
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.what);
      OutsideGitFolders::git(s.where, s.git);
      ASSERT_TRUE(h->wait_for(1));
      EXPECT_EQ(h->events().front(), changed(loc));
      h->clear();
    }
  }
}

// Inside the git folders outside the watched folder, what never tells of a
// change stays out of the batches: lock files, the object store, reflogs,
// the application's own folder, and in the common folder what belongs to
// the other work trees.
TEST(Watchers, AGitFolderOutsideReportsOnlyItsState) {
  OutsideGitFolders f;
  const fs::path common = f.main / ".git";
  const fs::path own = common / "worktrees" / "side";
  std::mutex mu;
  std::vector<std::string> seen;
  auto watch = watch::watch_folder(f.side.string(), watch::kDebounce, [&](const Batch& b) {
    std::lock_guard lock(mu);
    if (const auto* c = std::get_if<watch::Changes>(&b)) {
      seen.insert(seen.end(), c->paths.begin(), c->paths.end());
    }
  });
  ASSERT_TRUE(watch);
  auto saw = [&](const fs::path& p) {
    std::lock_guard lock(mu);
    return std::find(seen.begin(), seen.end(), p.string()) != seen.end();
  };
  ASSERT_TRUE(testing::wait_until("the walk's end", [&] { return saw(f.side); }));

  // Each made before the change that ends the test: were one reported, it
  // would be in that batch or an earlier one.
  testing::write_file(own / "corvalent" / "undo.json", "{}");
  testing::write_file(own / "index.lock", "x");
  fs::remove(own / "index.lock");
  testing::write_file(f.main / "staged.txt", "x");
  OutsideGitFolders::git(f.main, {"add", "staged.txt"});
  OutsideGitFolders::git(f.other, {"commit", "-q", "--allow-empty", "-m", "o"});
  testing::write_file(common / "hooks" / "post-commit", "#!/bin/sh\n");
  OutsideGitFolders::git(f.side, {"switch", "-q", "-c", "side2"});
  ASSERT_TRUE(testing::wait_until("the worktree's HEAD", [&] { return saw(own / "HEAD"); }));
  std::lock_guard lock(mu);
  for (const auto& p : seen) {
    ASSERT_TRUE(p.starts_with(f.top.str())) << p;
    const std::string_view v = std::string_view(p).substr(f.top.str().size());
    EXPECT_FALSE(v.ends_with(".lock") || v.find("/objects") != v.npos ||
                 v.find("/logs") != v.npos || v.find("/corvalent") != v.npos ||
                 v.find("/hooks") != v.npos || v == "/main/.git/index" ||
                 v.starts_with("/main/.git/worktrees/other/"))
        << p;
  }
  // The other worktree's commit moved its branch in the common refs: that is
  // there.
  EXPECT_NE(std::find(seen.begin(), seen.end(), (common / "refs/heads/other").string()),
            seen.end());
}

TEST(Watchers, ARefreshThatOnlyReadsRaisesNothingOnceSettled) {
  testing::isolate_git();
  TestRepo r;
  r.commit("one", {{"a.txt", "1\n"}, {"b.txt", "1\n"}});
  r.git({"branch", "side"});
  r.write("a.txt", "2\n");
  r.git({"stash", "push", "-q"});
  r.commit("two", {{"b.txt", "2\n"}});
  r.write("a.txt", "3\n");
  r.write("new.txt", "n\n");
  const auto repo = testing::handle(r);
  auto refresh = [&] {
    ASSERT_TRUE(status::changes(repo));
    ASSERT_TRUE(diff::raw_file(repo, "a.txt", false));
    ASSERT_TRUE(branch::list(repo));
    ASSERT_TRUE(stash::list(repo));
    ASSERT_TRUE(log::load(repo));
  };

  auto h = std::make_shared<MemoryHandle>();
  watch::Watchers w;
  w.watch(h, r.str());
  // The first round may rewrite the index after a stat-only change.
  refresh();
  w.wait_settled(r.str());
  h->clear();
  // What the second round wrote, were it anything, is in a batch handled
  // once the watch is settled.
  refresh();
  w.wait_settled(r.str());
  EXPECT_EQ(h->count(), 0u);

  // A commit made outside is seen.
  r.commit("three", {{"c.txt", "c\n"}});
  ASSERT_TRUE(h->wait_for(1));
  EXPECT_EQ(h->events().front(), (Event{"refs-changed", "\"" + r.str() + "\""}));
}

}  // namespace
}  // namespace corvalent
