// ctest-label: remote
// The history of a repository on another host, through a real sshd on
// 127.0.0.1 and the real agent, against the same folder read locally.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "corvalent/branch.hpp"
#include "corvalent/log.hpp"
#include "corvalent/refs.hpp"
#include "corvalent/session.hpp"
#include "corvalent/status.hpp"
#include "corvalent/tags.hpp"
#include "remote_fixture.hpp"
#include "test_repo.hpp"
#include "test_sshd.hpp"

namespace corvalent::log {
namespace {

namespace fs = std::filesystem;
using testing::sh;
using testing::TestSshd;

// Loads a small merged history twice, once from the folder itself and once through the agent over
// ssh, and expects equal answers. SetUp needs the base class's sshd running before it can create
// the repository there, and it sets local_ and remote_ last, both naming the same folder on disk.
// The tests compare the two sides, then check a few fixed values, so that two equally wrong or
// empty answers do not pass.
class RemoteHistory : public testing::RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    dir_ = sshd_->make_repo("repo");
    auto commit = [&](const std::string& msg) {
      sh(dir_, {"git", "commit", "-q", "--allow-empty", "-m", msg});
    };
    commit("first");
    sh(dir_, {"git", "checkout", "-q", "-b", "side"});
    std::ofstream(dir_ / "f.txt") << "one\ntwo\n";
    sh(dir_, {"git", "add", "f.txt"});
    commit("side adds f");
    sh(dir_, {"git", "checkout", "-q", "main"});
    commit("main moves on");
    sh(dir_, {"git", "merge", "-q", "--no-ff", "-m", "merge side", "side"});
    sh(dir_, {"git", "tag", "v1", "side"});
    // HEAD~1 is "main moves on", which main reaches too, so this ref adds no row and the log stays
    // at four commits.
    sh(dir_, {"git", "update-ref", "refs/corvalent/undo/1", "HEAD~1"});
    local_ = {dir_.string(), (dir_ / ".git").string()};
    remote_ = remote_repo(dir_);
  }

  fs::path dir_;
  repo::Repo local_, remote_;
};

TEST_F(RemoteHistory, SameLogSearchAndFileHistoryAsLocally) {
  auto here = load(local_);
  auto there = load(remote_);
  ASSERT_TRUE(here) << here.error().display();
  ASSERT_TRUE(there) << there.error().display();
  ASSERT_EQ(there->size(), 4u);
  EXPECT_EQ(there->page(0, 10).rows, here->page(0, 10).rows);
  EXPECT_EQ(there->signature, here->signature);
  EXPECT_EQ(there->max_lanes, here->max_lanes);

  EXPECT_EQ(there->row_of(remote_, "v1"), here->row_of(local_, "v1"));
  // Two empty results would also compare equal above, so the tag must really resolve on the remote
  // side.
  EXPECT_TRUE(there->row_of(remote_, "v1"));

  auto found = there->search(remote_, LogFilter{.text = "SIDE"});
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(*found, *here->search(local_, LogFilter{.text = "SIDE"}));
  // "SIDE" matches "side adds f" and "merge side" whatever the case; "first" and "main moves on"
  // do not hold it.
  EXPECT_EQ(found->size(), 2u);

  auto history = file_history(remote_, "f.txt", 10);
  ASSERT_TRUE(history) << history.error().display();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().kind, status::ChangeKind::Added);
  EXPECT_EQ(history->front().additions, 2u);
}

// The one listing of every ref that the branches, the tags and the worktree
// list read, and the branches' distances from their upstreams, over the
// agent as read here.
TEST_F(RemoteHistory, TheListingOfEveryRefIsTheSameAsLocally) {
  // side lacks two of main's commits, "main moves on" and the merge, and has none that main lacks,
  // which gives the 0/2 expected below.
  sh(dir_, {"git", "branch", "-q", "--set-upstream-to=main", "side"});
  auto there = refs::read(remote_);
  auto here = refs::read(local_);
  ASSERT_TRUE(there) << there.error().display();
  ASSERT_TRUE(here) << here.error().display();
  EXPECT_EQ(there->text, here->text);
  auto branches = branch::list_from(remote_, there->text);
  ASSERT_TRUE(branches) << branches.error().display();
  std::string shown;
  for (const auto& b : *branches) {
    shown += fmt::format("{}{} {}/{} ", b.name, b.current ? "*" : "", b.ahead, b.behind);
  }
  // The tags are parsed from the same text as the branches, so one remote read serves both. The
  // undo ref is in neither list.
  for (const auto& t : tags::parse_list(there->text)) shown += "tag " + t.name;
  EXPECT_EQ(shown, "main* 0/0 side 0/2 tag v1");
}

}  // namespace
}  // namespace corvalent::log
