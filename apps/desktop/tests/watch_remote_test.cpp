// ctest-label: remote
// Repositories on another host, through a real sshd on 127.0.0.1 and the
// real agent: resolving them, and their watches.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "corvalent/desktop/state.hpp"
#include "corvalent/desktop/watch.hpp"
#include "corvalent/session.hpp"
#include "memory_app.hpp"
#include "test_sshd.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Event;
using testing::MemoryHandle;
using testing::TestDb;
using testing::TestSshd;

// Runs a test server with one repository and passes the ssh layer's change notices to a memory
// handle, where the tests read them as repo-changed events. The agent folder and the change
// callback are set outside the fixture, so TearDown has to clear them for the next test.
class RemoteState : public ::testing::Test {
 protected:
  void SetUp() override {
    sshd_ = std::make_unique<TestSshd>();
    ssh::AGENTS_DIR.set(testing::agents_dir().string());
    // A second name for the same server, to tell hosts apart.
    std::string config = testing::read_file(sshd_->client_config());
    // The newline in the search text makes it match the whole line, not a longer host name that
    // begins the same way.
    auto at = config.find(std::string("Host ") + TestSshd::kHost + "\n");
    ASSERT_NE(at, std::string::npos);
    // The 5 covers "Host " and the newline is left in place. For a host named "box", 8 characters
    // are replaced and the line becomes "Host box box2".
    config.replace(at, 5 + std::string(TestSshd::kHost).size(),
                   std::string("Host ") + TestSshd::kHost + " box2");
    testing::write_file(sshd_->client_config(), config);
    dir_ = sshd_->make_repo("app");
    state_ = db_.state();
    handle_ = std::make_shared<MemoryHandle>();
    handle_->set_state(state_);
    ssh::ON_CHANGE.clear();
    // The callback holds the handle weakly, so it doesn't keep it alive, and a notice that arrives
    // after the handle is gone does nothing.
    std::weak_ptr<MemoryHandle> weak = handle_;
    ssh::ON_CHANGE.set([weak](const std::string& location) {
      if (auto h = weak.lock()) watch::emit_repo_changed(*h, location);
    });
  }
  void TearDown() override {
    // Each host name is disconnected separately, although both lead to the same server, and this
    // happens while that server is still running.
    ssh::disconnect(TestSshd::kHost);
    ssh::disconnect("box2");
    ssh::ON_CHANGE.clear();
    ssh::AGENTS_DIR.clear();
    handle_->set_state(nullptr);
    sshd_.reset();
  }

  // Waits for the watchers to hold the location or not.
  ::testing::AssertionResult wait_contains(const std::string& location, bool wanted) {
    // Polls because a watch starts, and may fail, on another thread, so its entry can change after
    // watch() has returned.
    return testing::wait_until(
        std::string(wanted ? "the watchers to hold " : "the watchers to drop ") + location,
        [&] { return state_->watchers().contains(location) == wanted; });
  }

  std::unique_ptr<TestSshd> sshd_;
  fs::path dir_;
  TestDb db_;
  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<MemoryHandle> handle_;
};

TEST_F(RemoteState, ResolvesALocationUnderTheRemoteHomeToOneOnTheSameHost) {
  fs::create_directories(dir_ / "sub");
  auto r = state_->repo("ssh://box/~/app/sub");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->path, "ssh://box" + fs::canonical(dir_).string());
  EXPECT_EQ(r->git_dir, "ssh://box" + fs::canonical(dir_).string() + "/.git");
  auto missing = state_->repo("ssh://box/~/nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "ssh://box/~/nothing is not a folder.");
}

// The failure has to carry the typed Remote error with its host, not just a message, so that an
// unreachable host can be told from a folder that doesn't exist.
TEST_F(RemoteState, AHostThatCannotBeReachedGivesTheConnectionFailure) {
  auto r = repo::open(std::string("ssh://") + TestSshd::kRefused + "/~/app");
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().get<error::Remote>(), nullptr) << r.error().display();
  EXPECT_EQ(r.error().get<error::Remote>()->host, TestSshd::kRefused);
  EXPECT_TRUE(r.error().display().starts_with("Couldn't connect to refused: "))
      << r.error().display();
}

TEST_F(RemoteState, AWatchedRepositoryReportsChangesOnTheHost) {
  const std::string loc = "ssh://box/~/app";
  state_->watchers().watch(handle_, loc);
  // The entry is expected as soon as watch() returns, before the watch itself needs to be running.
  EXPECT_TRUE(state_->watchers().contains(loc));
  // The agent notices changes of Git's state: commits made on the host. The
  // watch starts on a thread of its own, so commit until one is seen.
  int commits = 0;
  ASSERT_TRUE(testing::wait_until(
      "repo-changed for " + loc,
      [&] {
        // The rising number gives the file new content each round; with unchanged text, git would
        // have nothing to commit.
        testing::write_file(dir_ / "edited.txt", std::to_string(++commits));
        testing::sh(dir_, {"git", "add", "edited.txt"});
        testing::sh(dir_, {"git", "commit", "-q", "-m", "edit"});
        // A commit made before the watch is active may go unreported, so each round waits only
        // briefly and then the next one commits again.
        return bool(handle_->wait_for(1, 2s));
      },
      [&] {
        return std::to_string(commits) + " commits, " + std::to_string(handle_->count()) +
               " events";
      }));
  // The payload is the location as a JSON string, hence the added quotes, and it is the text given
  // to watch(), with "~" unresolved.
  EXPECT_EQ(handle_->events().front(), (Event{"repo-changed", "\"" + loc + "\""}));
  EXPECT_TRUE(state_->watchers().contains(loc));
}

// A linked worktree shares its branches with the main folder's .git and keeps its own HEAD
// elsewhere. A watch on the worktree therefore has to notice changes in both places and report
// them under the worktree's location.
TEST_F(RemoteState, AWatchedLinkedWorktreeOnTheHostFollowsTheMainFolder) {
  const fs::path side = sshd_->home() / "side";
  testing::sh(dir_, {"git", "commit", "-q", "--allow-empty", "-m", "one"});
  testing::sh(dir_, {"git", "worktree", "add", "-q", "-b", "side", side.string()});
  const std::string loc = "ssh://box/~/side";
  const Event changed{"repo-changed", "\"" + loc + "\""};
  state_->watchers().watch(handle_, loc);
  // The watch starts on a thread of its own: commit in the main folder until
  // one is seen.
  int commits = 0;
  ASSERT_TRUE(testing::wait_until(
      "repo-changed for " + loc,
      [&] {
        testing::sh(dir_, {"git", "commit", "-q", "--allow-empty", "-m", "on main"});
        ++commits;
        return bool(handle_->wait_for(1, 2s));
      },
      [&] { return std::to_string(commits) + " commits"; }));
  EXPECT_EQ(handle_->events().front(), changed);
  // With refs stored as files, the first branch creates the folder refs/heads/feature and the
  // second is written inside it, so the watch must also cover folders that appear after it
  // started. The last step moves the HEAD of the worktree itself.
  const std::pair<fs::path, std::vector<std::string>> steps[] = {
      {dir_, {"git", "branch", "feature/a"}},
      {dir_, {"git", "branch", "feature/b"}},
      {side, {"git", "switch", "-q", "-c", "side2"}},
  };
  for (const auto& [where, git] : steps) {
    // Without this, the event from the step before would satisfy wait_for(1) at once.
    handle_->clear();
    testing::sh(where, git);
    ASSERT_TRUE(handle_->wait_for(1)) << git.back();
    EXPECT_EQ(handle_->events().front(), changed) << git.back();
  }
}

TEST_F(RemoteState, AFailedWatchLeavesNoEntryAndForgettingAHostKeepsOthers) {
  const std::string refused = std::string("ssh://") + TestSshd::kRefused + "/~/app";
  state_->watchers().watch(handle_, refused);
  // The connection fails in the background, so the entry's removal is waited for instead of
  // checked directly.
  EXPECT_TRUE(wait_contains(refused, false));
  ssh::disconnect(TestSshd::kRefused);

  const std::string on_box = "ssh://box/~/app";
  const std::string on_box2 = "ssh://box2/~/app";
  const std::string local = db_.dir.str();
  state_->watchers().watch(handle_, on_box);
  state_->watchers().watch(handle_, on_box2);
  state_->watchers().watch(handle_, local);
  // The host must match as a whole: "box2" begins with "box" and reaches the same server, yet its
  // watch stays, as does the local one.
  state_->watchers().forget_host("box");
  EXPECT_FALSE(state_->watchers().contains(on_box));
  EXPECT_TRUE(state_->watchers().contains(on_box2));
  EXPECT_TRUE(state_->watchers().contains(local));
}

}  // namespace
}  // namespace corvalent
