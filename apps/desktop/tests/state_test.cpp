// ctest-label: git
#include "corvalent/desktop/state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvalent/branch.hpp"
#include "corvalent/git.hpp"
#include "corvalent/tags.hpp"
#include "memory_app.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::TestDb;
using testing::TestRepo;

// A monotonic clock that only moves when the test says so.
struct FakeClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  state::AppState::Clock fn() const {
    return [ms = ms] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load()));
    };
  }
  void advance(std::chrono::milliseconds d) const { *ms += d.count(); }
};

// GIT_TRACE on a named pipe: every git run of the process opens it when it
// starts and waits there until someone reads it, so a load stays in flight
// until the test calls drain(). What the runs traced is kept.
class TraceGate {
 public:
  TraceGate() : path_((dir_.path() / "trace").string()) {
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    setenv("GIT_TRACE", path_.c_str(), 1);
  }
  ~TraceGate() {
    unsetenv("GIT_TRACE");
    if (fd_ >= 0) close(fd_);
  }
  // Lets git runs through and reads what they trace until `done` holds.
  void drain(const std::function<bool()>& done) {
    if (fd_ < 0) fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd_, 0);
    for (bool last = false;;) {
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 20);
      char buf[4096];
      ssize_t n;
      while ((n = read(fd_, buf, sizeof buf)) > 0) traced_.append(buf, std::size_t(n));
      if (last) break;
      last = done();
    }
  }
  // The number of `git <command>` runs traced so far.
  std::size_t runs(std::string_view command) const {
    const std::string needle = "trace: built-in: git " + std::string(command) + " ";
    std::size_t n = 0;
    for (auto p = traced_.find(needle); p != std::string::npos; p = traced_.find(needle, p + 1)) {
      ++n;
    }
    return n;
  }

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
  std::string traced_;
};

// A "git" first on PATH that, once, moves a ref just after a `git log` run
// has written its output and before that run ends: the ref moves while the
// history is loading, after git's walk. Writes each run's arguments, one run
// a line.
class RefMovedAfterTheWalk {
 public:
  RefMovedAfterTheWalk(const std::string& repo, const std::string& ref, const std::string& oid)
      : log_(bin_.str() + "/runs"), path_(std::getenv("PATH")) {
    std::string real;
    for (std::string_view rest = path_; !rest.empty();) {
      auto colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (!dir.empty() && ::access((dir + "/git").c_str(), X_OK) == 0) {
        real = dir + "/git";
        break;
      }
    }
    EXPECT_FALSE(real.empty());
    const std::string moved = bin_.str() + "/moved";
    const std::string wrapper =
        bin_.file("git", "#!/bin/sh\necho \"$*\" >> " + log_ + "\n" + real + " \"$@\"\nrc=$?\n" +
                             "case \" $* \" in *\" log \"*) if [ ! -e " + moved + " ]; then : > " +
                             moved + "; " + real + " -C " + repo + " update-ref " + ref + " " +
                             oid + "; fi ;; esac\nexit $rc\n");
    ::chmod(wrapper.c_str(), 0755);
    ::setenv("PATH", (bin_.str() + ":" + path_).c_str(), 1);
  }
  ~RefMovedAfterTheWalk() { ::setenv("PATH", path_.c_str(), 1); }
  RefMovedAfterTheWalk(const RefMovedAfterTheWalk&) = delete;
  RefMovedAfterTheWalk& operator=(const RefMovedAfterTheWalk&) = delete;

  bool moved() const { return fs::exists(bin_.path() / "moved"); }
  // The runs whose arguments hold `part`.
  std::size_t runs(std::string_view part) const {
    std::ifstream in(log_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  TempDir bin_;
  std::string log_;
  std::string path_;
};

void wait_for(const std::function<bool()>& ready) {
  while (!ready()) std::this_thread::yield();
}

std::string canonical(const fs::path& p) {
  return fs::canonical(p).string();
}

TEST(StateRepo, RefusesWhatIsNotAFolderOrNotARepositoryWithoutCachingIt) {
  testing::isolate_git();
  TestDb db;
  auto state = db.state();
  TempDir dir;
  testing::write_file(dir.path() / "file", "x");
  const std::string file = (dir.path() / "file").string() + "";
  auto r = state->repo(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "invalid");
  EXPECT_EQ(r.error().message(), file + " is not a folder.");
  auto missing = state->repo(dir.str() + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), dir.str() + "/missing is not a folder.");

  const std::string plain = (dir.path() / "plain").string();
  fs::create_directory(plain);
  r = state->repo(plain);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "notARepo");
  EXPECT_EQ(r.error().message(),
            plain + " is not inside a Git repository. Open the folder that contains .git.");

  // Nothing was cached, so the folder resolves once it is a repository.
  testing::sh(plain, {"git", "init", "-q"});
  r = state->repo(plain);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->path, canonical(plain));
  EXPECT_EQ(r->git_dir, canonical(plain) + "/.git");

  TestRepo bare(true);
  r = state->repo(bare.str());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "bareRepo");
  EXPECT_EQ(r.error().message(), bare.str() +
                                     " is a bare repository: it has no working folder, "
                                     "so Corvalent doesn't open it.");

  // git that can't be started says so rather than "not a repository".
  TestRepo fine;
  fine.commit("one", {{"a", "a\n"}});
  if (git::binary() == "git") {
    TempDir no_git;
    const std::string path = ::getenv("PATH");
    ::setenv("PATH", no_git.str().c_str(), 1);
    r = state->repo(fine.str());
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "gitMissing");
  }
}

TEST(StateRepo, ARepositoryOfAnotherUserIsRefusedWithTheWayToMarkItSafe) {
  testing::isolate_git();
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the folder to another user";
  TestDb db;
  auto state = db.state();
  TestRepo other;
  other.commit("one", {{"a", "a\n"}});
  ASSERT_EQ(::chown(other.str().c_str(), 65534, 65534), 0);
  auto r = state->repo(other.str());
  ::chown(other.str().c_str(), 0, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "unsafeRepo");
  EXPECT_EQ(r.error().message(),
            "Git refuses " + other.str() +
                ": it belongs to another user. Mark it safe with git config --global --add "
                "safe.directory " +
                other.str() + ".");
}

TEST(StateRepo, CachesEachTextOnItsOwn) {
  testing::isolate_git();
  TestDb db;
  auto state = db.state();
  TempDir dir;
  const std::string root = (dir.path() / "repo").string();
  testing::sh(dir.path(), {"git", "init", "-q", root});
  fs::create_directories(root + "/sub/deeper");

  auto from_sub = state->repo(root + "/sub/deeper");
  ASSERT_TRUE(from_sub) << from_sub.error().message();
  EXPECT_EQ(from_sub->path, canonical(root));
  EXPECT_EQ(from_sub->git_dir, canonical(root) + "/.git");
  ASSERT_TRUE(state->repo(root));

  // Once the repository is gone, the texts resolved before still come from
  // the cache; the same folder written another way does not.
  fs::remove_all(root);
  EXPECT_TRUE(state->repo(root + "/sub/deeper"));
  auto again = state->repo(root);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, from_sub->path);
  EXPECT_FALSE(state->repo(root + "/"));
  EXPECT_FALSE(state->repo(root + "/sub"));
}

TEST(StateLog, ServesTheCachedLogThenChecksTheSignature) {
  testing::isolate_git();
  TestDb db;
  FakeClock clock;
  auto state = db.state(clock.fn());
  TestRepo r;
  r.commit("one");
  auto repo = state->repo(r.str());
  ASSERT_TRUE(repo);

  auto first = state->log(*repo, r.str());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)->size(), 1u);

  // Within the window no git runs: a new commit goes unseen.
  r.commit("two");
  clock.advance(1499ms);
  auto second = state->log(*repo, r.str());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get(), first->get());

  // From 1.5 s on the signature shows the change and the log is loaded again.
  clock.advance(1ms);
  auto third = state->log(*repo, r.str());
  ASSERT_TRUE(third);
  EXPECT_NE(third->get(), first->get());
  EXPECT_EQ((*third)->size(), 2u);
  // The log handed out before is still whole.
  EXPECT_EQ((*first)->size(), 1u);

  // An unchanged signature keeps the log and starts a new window.
  clock.advance(2000ms);
  auto kept = state->log(*repo, r.str());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->get(), third->get());
  r.commit("three");
  clock.advance(1000ms);
  auto still = state->log(*repo, r.str());
  EXPECT_EQ(still->get(), third->get());
  clock.advance(500ms);
  auto reloaded = state->log(*repo, r.str());
  EXPECT_EQ((*reloaded)->size(), 3u);

  // A key is the text as given: another text has its own entry.
  auto other = state->log(*repo, r.str() + "/");
  ASSERT_TRUE(other);
  EXPECT_NE(other->get(), reloaded->get());
}

// A ref that moves while the history loads, after git's walk and with no
// event to say so, leaves the loaded log out of date. It carries the
// signature read before the walk, so the first check after the window sees
// the move and loads again with the listing that check read; each load lists
// the refs once.
TEST(StateLog, ARefMovedDuringTheLoadIsSeenAtTheFirstCheckAfterTheWindow) {
  testing::isolate_git();
  TestDb db;
  FakeClock clock;
  auto state = db.state(clock.fn());
  TestRepo r;
  r.commit("one");
  const std::string side = r.commit("side");
  r.git({"reset", "-q", "--hard", "HEAD~1"});
  auto repo = state->repo(r.str());
  ASSERT_TRUE(repo);

  RefMovedAfterTheWalk git(r.str(), "refs/heads/side", side);
  auto first = state->log(*repo, r.str());
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(git.moved());
  EXPECT_EQ((*first)->size(), 1u);
  EXPECT_EQ(git.runs(" for-each-ref "), 1u);

  // Within the window the load is served as it was read.
  clock.advance(1499ms);
  EXPECT_EQ(state->log(*repo, r.str())->get(), first->get());
  clock.advance(1ms);
  auto next = state->log(*repo, r.str());
  ASSERT_TRUE(next);
  EXPECT_NE(next->get(), first->get());
  EXPECT_EQ((*next)->size(), 2u);
  // The check's listing serves the load it leads to: no third listing.
  EXPECT_EQ(git.runs(" for-each-ref "), 2u);
  EXPECT_EQ((*next)->signature, *log::signature(*repo));
}

// A repository's remote listing is served again within the window from the
// start of the read that made it, and listed again after it, after a change
// event or a drop (for the repository's path or for a text that resolved to
// it); an event for another text changes nothing, and a failed listing is
// not kept.
TEST(StateRemotes, OneListingServesTheWindowUntilAChangeOrADrop) {
  testing::isolate_git();
  TestDb db;
  FakeClock clock;
  auto state = db.state(clock.fn());
  TestRepo r;
  r.commit("one", {{"sub/a.txt", "a\n"}});
  r.git({"remote", "add", "origin", "/srv/one"});
  auto repo = state->repo(r.str() + "/sub");
  ASSERT_TRUE(repo);
  using Names = std::vector<std::string>;
  auto names = [&] { return state->remotes(*repo).names; };

  EXPECT_EQ(state->remotes(*repo).urls, Names{"/srv/one"});
  r.git({"remote", "add", "backup", "/srv/backup"});
  clock.advance(1499ms);
  EXPECT_EQ(names(), Names{"origin"});
  clock.advance(1ms);
  EXPECT_EQ(names(), (Names{"backup", "origin"}));

  r.git({"remote", "remove", "backup"});
  clock.advance(100ms);
  state->changed("/elsewhere");
  state->changed(r.str() + "/");
  EXPECT_EQ(names(), (Names{"backup", "origin"}));
  state->changed(r.str() + "/sub");
  EXPECT_EQ(names(), Names{"origin"});

  r.git({"remote", "rename", "origin", "upstream"});
  clock.advance(100ms);
  state->invalidate(r.str());
  EXPECT_EQ(names(), Names{"upstream"});

  fs::rename(r.path() / ".git", r.path() / "moved");
  clock.advance(2000ms);
  EXPECT_FALSE(state->remotes(*repo).read);
  fs::rename(r.path() / "moved", r.path() / ".git");
  EXPECT_EQ(names(), Names{"upstream"});
}

// A repository's listing of every ref is served again within the window from
// the start of the read that made it, history's included, and listed again
// after it, after a change event or a drop; a failed listing is not kept.
TEST(StateRefs, OneListingServesTheWindowUntilAChangeOrADrop) {
  testing::isolate_git();
  TestDb db;
  FakeClock clock;
  auto state = db.state(clock.fn());
  TestRepo r;
  r.commit("one", {{"sub/a.txt", "a\n"}});
  auto repo = state->repo(r.str() + "/sub");
  ASSERT_TRUE(repo);
  auto branches = [&] {
    auto listing = state->refs(*repo);
    EXPECT_TRUE(listing) << listing.error().message();
    std::string names;
    if (listing) {
      for (const auto& b : branch::parse_list((*listing)->text)) names += b.name + " ";
    }
    return names;
  };

  // The history's load lists the refs for the reads after it.
  auto first = state->log(*repo, r.str());
  ASSERT_TRUE(first) << first.error().message();
  r.git({"branch", "side"});
  EXPECT_EQ(branches(), "main ");
  clock.advance(1499ms);
  EXPECT_EQ(branches(), "main ");
  clock.advance(1ms);
  EXPECT_EQ(branches(), "main side ");

  r.git({"tag", "v1"});
  clock.advance(100ms);
  state->changed("/elsewhere");
  auto tags = [&] { return tags::parse_list((*state->refs(*repo))->text).size(); };
  EXPECT_EQ(tags(), 0u);
  state->changed(r.str() + "/sub");
  EXPECT_EQ(tags(), 1u);

  r.git({"update-ref", "-d", "refs/heads/side"});
  clock.advance(100ms);
  state->invalidate(r.str());
  EXPECT_EQ(branches(), "main ");

  // The history's check takes the listing the branches read.
  r.git({"branch", "again"});
  clock.advance(2000ms);
  EXPECT_EQ(branches(), "again main ");
  auto checked = state->log(*repo, r.str());
  ASSERT_TRUE(checked);
  EXPECT_NE(checked->get(), first->get());
  EXPECT_EQ((*checked)->signature, *log::signature(*repo));

  fs::rename(r.path() / ".git", r.path() / "moved");
  clock.advance(2000ms);
  EXPECT_FALSE(state->refs(*repo));
  fs::rename(r.path() / "moved", r.path() / ".git");
  EXPECT_EQ(branches(), "again main ");
}

// A ref made outside after the branches listed the refs, with its event
// coming only once the history's check has taken that listing: the check
// began after the change but read the refs from before it, so the event
// makes the next read check again.
TEST(StateRefs, AnEventAfterACheckThatTookAnOlderListingChecksAgain) {
  testing::isolate_git();
  TestDb db;
  FakeClock clock;
  auto state = db.state(clock.fn());
  TestRepo r;
  r.commit("one");
  auto repo = state->repo(r.str());
  ASSERT_TRUE(repo);
  auto first = state->log(*repo, r.str());
  ASSERT_TRUE(first) << first.error().message();

  // Past the history's window: the branches list, then a branch is made.
  clock.advance(2000ms);
  ASSERT_TRUE(state->refs(*repo));
  r.git({"branch", "side"});
  const auto seen = std::chrono::steady_clock::now();
  // The history's check, before the event, takes that listing.
  clock.advance(100ms);
  EXPECT_EQ(state->log(*repo, r.str())->get(), first->get());

  state->changed(r.str(), seen);
  auto after = state->log(*repo, r.str());
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)->signature, *log::signature(*repo));
  EXPECT_NE(after->get(), first->get());
}

TEST(StateLog, KeepsTheHistoriesOfTheRepositoriesReadMostRecently) {
  testing::isolate_git();
  TestDb db;
  FakeClock clock;
  auto state = db.state(clock.fn());
  std::vector<TestRepo> repos(state::kMaxLogs + 1);
  std::vector<repo::Repo> opened;
  for (auto& r : repos) {
    r.commit("one");
    auto repo = state->repo(r.str());
    ASSERT_TRUE(repo);
    opened.push_back(*repo);
  }
  auto read = [&](std::size_t i) {
    auto log = state->log(opened[i], repos[i].str());
    EXPECT_TRUE(log) << log.error().message();
    return log ? *log : nullptr;
  };
  // Each of the first kMaxLogs read; the first read again, so the second is
  // the least recent when one more is loaded.
  std::vector<std::weak_ptr<const log::Log>> held;
  for (std::size_t i = 0; i < state::kMaxLogs; ++i) held.push_back(read(i));
  EXPECT_EQ(read(0), held[0].lock());
  auto last = read(state::kMaxLogs);
  ASSERT_TRUE(last);

  // Within the freshness window a kept history is served as it is; the
  // second's was let go (nothing else holds it) and is read again.
  EXPECT_TRUE(held[1].expired());
  EXPECT_EQ(read(0), held[0].lock());
  for (std::size_t i = 2; i < state::kMaxLogs; ++i) EXPECT_EQ(read(i), held[i].lock()) << i;
  EXPECT_EQ(read(state::kMaxLogs), last);
  auto again = read(1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 1u);
}

TEST(StateLog, InvalidateDropsTheEntryAndAFailingSignatureIsReturned) {
  testing::isolate_git();
  TestDb db;
  FakeClock clock;
  auto state = db.state(clock.fn());
  TestRepo r;
  r.commit("one");
  auto repo = state->repo(r.str());
  ASSERT_TRUE(repo);
  auto first = state->log(*repo, r.str());
  ASSERT_TRUE(first);

  state->invalidate("never loaded");
  EXPECT_EQ(state->log(*repo, r.str())->get(), first->get());
  state->invalidate(r.str());
  auto fresh = state->log(*repo, r.str());
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->get(), first->get());

  // The clock going backwards counts as within the window.
  clock.advance(-5000ms);
  EXPECT_EQ(state->log(*repo, r.str())->get(), fresh->get());

  clock.advance(10000ms);
  fs::remove_all(r.path() / ".git");
  auto failed = state->log(*repo, r.str());
  EXPECT_FALSE(failed);
}

TEST(StateLog, AChangeEventDropsTheFreshnessWindow) {
  testing::isolate_git();
  TestDb db;
  FakeClock clock;
  auto state = db.state(clock.fn());
  TestRepo r;
  r.commit("one");
  r.commit("two");
  auto repo = state->repo(r.str());
  ASSERT_TRUE(repo);
  auto first = state->log(*repo, r.str());
  ASSERT_TRUE(first);
  ASSERT_EQ((*first)->size(), 2u);

  // An unchanged repository after the event: the signature check keeps the log.
  clock.advance(100ms);
  state->changed(r.str());
  EXPECT_EQ(state->log(*repo, r.str())->get(), first->get());

  // An outside reset within the window, then its event: the next read sees it.
  testing::sh(r.str(), {"git", "reset", "-q", "--hard", "HEAD~1"});
  clock.advance(100ms);
  state->changed(r.str());
  auto after = state->log(*repo, r.str());
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)->size(), 1u);

  // Without an event between two reads the window still holds.
  r.commit("three");
  clock.advance(100ms);
  EXPECT_EQ(state->log(*repo, r.str())->get(), after->get());
  // An event for a key never loaded, or another key, changes nothing here.
  state->changed("never loaded");
  state->changed(r.str() + "/");
  EXPECT_EQ(state->log(*repo, r.str())->get(), after->get());
}

TEST(StateLog, AChangeEventDuringACheckCountsForTheNextRead) {
  testing::isolate_git();
  TestDb db;
  FakeClock clock;
  // The clock is read while a read checks the signature: an event raised
  // there arrives while the check runs.
  auto during = std::make_shared<std::function<void()>>();
  auto state = db.state([tick = clock.fn(), during] {
    if (*during) (*during)();
    return tick();
  });
  TestRepo r;
  r.commit("one");
  auto repo = state->repo(r.str());
  ASSERT_TRUE(repo);
  const std::string key = r.str();

  struct Case {
    const char* name;
    // Whether the read the event lands in loads (first read) or only checks.
    bool loaded_before;
  };
  for (const Case c :
       {Case{"during a first load", false}, Case{"during a signature check", true}}) {
    SCOPED_TRACE(c.name);
    state->invalidate(key);
    if (c.loaded_before) {
      ASSERT_TRUE(state->log(*repo, key));
      clock.advance(100ms);
      state->changed(key);
    }
    *during = [&] { state->changed(key); };
    auto read = state->log(*repo, key);
    *during = nullptr;
    ASSERT_TRUE(read);
    // The change the event was about lands after the check saw the old state.
    r.commit("more");
    clock.advance(100ms);
    auto next = state->log(*repo, key);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)->size(), (*read)->size() + 1);
  }
}

TEST(StateLog, CallersDuringALoadShareItAndAnInvalidatedLoadIsNotKept) {
  testing::isolate_git();
  TestDb db;
  FakeClock clock;
  auto state = db.state(clock.fn());
  TestRepo r;
  r.commit("one");
  r.commit("two");
  auto repo = state->repo(r.str());
  ASSERT_TRUE(repo);
  const std::string key = r.str();

  using Got = Result<std::shared_ptr<const log::Log>>;
  {
    TraceGate gate;
    Got a = nullptr, b = nullptr;
    std::atomic<int> finished = 0;
    std::thread first([&] {
      a = state->log(*repo, key);
      ++finished;
    });
    wait_for([&] { return state->log_waiters(key) == 1; });
    std::thread second([&] {
      b = state->log(*repo, key);
      ++finished;
    });
    wait_for([&] { return state->log_waiters(key) == 2; });
    gate.drain([&] { return finished == 2; });
    first.join();
    second.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ((*a)->size(), 2u);
    EXPECT_EQ(gate.runs("log"), 1u);
    EXPECT_EQ(state->log_waiters(key), 0u);
  }

  // A load in flight when its key is invalidated serves its caller but is
  // not kept, and a caller after the invalidation doesn't wait for it.
  state->invalidate(key);
  {
    TraceGate gate;
    Got a = nullptr;
    std::atomic<bool> finished = false;
    std::thread first([&] {
      a = state->log(*repo, key);
      finished = true;
    });
    wait_for([&] { return state->log_waiters(key) == 1; });
    state->invalidate(key);
    EXPECT_EQ(state->log_waiters(key), 0u);
    gate.drain([&] { return finished.load(); });
    first.join();
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)->size(), 2u);
    auto next = state->log(*repo, key);
    ASSERT_TRUE(next);
    EXPECT_NE(next->get(), a->get());
    EXPECT_EQ(state->log(*repo, key)->get(), next->get());
  }
}

TEST(StateLog, AWarmedLogIsTheOneThePageGets) {
  testing::isolate_git();
  TestDb db;
  FakeClock clock;
  auto state = db.state(clock.fn());
  TestRepo r;
  r.commit("one");
  fs::create_directories(r.path() / "sub");
  const std::string key = fs::canonical(r.path()).string();

  // Warmed from a folder inside the repository, kept under the repository's
  // path; the page's call while it loads waits for it. (Both texts resolve
  // first, so that the gate holds only the load.)
  const std::string sub = (r.path() / "sub").string();
  ASSERT_TRUE(state->repo(sub));
  ASSERT_TRUE(state->repo(key));
  TraceGate gate;
  // It says it has started its threads while git is still held.
  std::atomic<int> started = 0;
  state::warm_log(state, sub, [&] { ++started; });
  wait_for([&] { return state->log_waiters(key) == 1; });
  wait_for([&] { return started.load() == 1; });
  Result<std::shared_ptr<const log::Log>> got = nullptr;
  std::atomic<bool> finished = false;
  std::thread page([&] {
    auto repo = state->repo(key);
    if (repo) got = state->log(*repo, key);
    finished = true;
  });
  gate.drain([&] { return finished && state->log_waiters(key) == 0; });
  page.join();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)->size(), 1u);
  EXPECT_EQ(gate.runs("log"), 1u);
  EXPECT_EQ(started.load(), 1);

  // Nothing happens for a location that doesn't resolve, nor for a loaded
  // one; each says so once.
  std::atomic<int> said = 0;
  state::warm_log(state, (r.path() / "missing").string(), [&] { ++said; });
  state::warm_log(nullptr, key, [&] { ++said; });
  state::warm_log(state, key, [&] { ++said; });
  wait_for([&] { return said.load() == 3; });
  EXPECT_EQ(gate.runs("log"), 1u);
}

}  // namespace
}  // namespace corvalent
