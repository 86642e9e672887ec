// ctest-label: remote
// Operations on a repository on another host, through a real sshd on
// 127.0.0.1 and the real agent: every path handed to the host's git or shell
// must be the host's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "corvalent/ops.hpp"
#include "corvalent/session.hpp"
#include "remote_fixture.hpp"
#include "test_repo.hpp"
#include "test_sshd.hpp"

namespace corvalent::ops {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::sh;
using testing::TestSshd;
using testing::write_file;

// Runs a conflicting merge and an interactive rebase through a repository handle for another host.
// SetUp builds the repository directly on disk, where main and feature change the same line, and
// then wraps it in repo_. The tests act through repo_ but check through dir_, which works because
// the host is this same machine. RemoteTest::SetUp has to come first, since sshd_ is used right
// after it.
class RemoteOps : public testing::RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    dir_ = sshd_->make_repo("repo");
    // The second line is the one both branches change later; the lines around it stay equal, so a
    // merge has exactly one conflicting region.
    commit("base", "a\nb\nc\n");
    sh(dir_, {"git", "checkout", "-q", "-b", "feature"});
    commit("feature", "a\nfeature\nc\n");
    // main stays checked out from here on, so it is the "ours" side of the merge test.
    sh(dir_, {"git", "checkout", "-q", "main"});
    commit("main", "a\nmain\nc\n");
    repo_ = remote_repo(dir_);
  }
  void commit(const std::string& message, const std::string& a) {
    write_file(dir_ / "a.txt", a);
    sh(dir_, {"git", "add", "-A"});
    sh(dir_, {"git", "commit", "-q", "-m", message});
  }
  std::string git(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Trimmed, so that results compare without git's final newline.
    return testing::trimmed(sh(dir_, argv));
  }

  fs::path dir_;
  repo::Repo repo_;
};

TEST_F(RemoteOps, MergeStopsAndIsResolvedRegionByRegion) {
  auto res = merge(repo_, "feature", false);
  ASSERT_TRUE(res) << res.error().message();
  ASSERT_EQ(res->status, OpStatus::Stopped);
  EXPECT_EQ(res->state->conflicts, (std::vector<std::string>{"a.txt"}));

  auto file = conflict_file(repo_, "a.txt");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->kind, ConflictKind::BothModified);
  EXPECT_EQ(file->ours_label, "main");
  EXPECT_EQ(file->theirs_label, "feature");
  ASSERT_EQ(file->conflicts, 1u);
  // The unchanged "a", the conflicting region and the unchanged "c"; the region is therefore at
  // index 1.
  ASSERT_EQ(file->segments.size(), 3u);
  const auto& region = std::get<ConflictRegion>(file->segments[1]);
  EXPECT_EQ(region.ours, (Lines{{"main", "\n"}}));
  EXPECT_EQ(region.base, (Lines{{"b", "\n"}}));
  EXPECT_EQ(region.theirs, (Lines{{"feature", "\n"}}));

  // One choice per conflicting region. Theirs first puts "feature" above "main" and keeps both.
  ASSERT_TRUE(resolve(repo_, "a.txt", {Resolution::BothTheirsFirst}));
  EXPECT_EQ(read_file(dir_ / "a.txt"), "a\nfeature\nmain\nc\n");
  auto done = cont(repo_, std::nullopt);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->status, OpStatus::Done);
  ASSERT_TRUE(done->undo);
  // The label was set when the merge started and has to survive until cont finishes it.
  EXPECT_EQ(done->undo->label, "Merge feature");
  EXPECT_FALSE(fs::exists(dir_ / ".git/corvalent/pending-op.json"));
}

TEST_F(RemoteOps, InteractiveRebaseAppliesNewMessagesOnTheHost) {
  sh(dir_, {"git", "checkout", "-q", "feature"});
  // Changes the same line as the commit before it, so the two can only be replayed in order.
  commit("second", "a\nfeature 2\nc\n");
  // main~1 is the base commit, where feature branched off, so the plan has feature's two commits.
  auto plan = rebase_plan(repo_, "main~1");
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->size(), 2u);
  (*plan)[0].action = TodoAction::Reword;
  (*plan)[0].message = "Reworded on the host";
  (*plan)[1].action = TodoAction::Squash;
  auto res = rebase_interactive(repo_, "main~1", *plan);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  // Just one subject is left in the range: the squash joined both commits, and its own message
  // went into the body under the new one.
  EXPECT_EQ(git({"log", "--format=%s", "main~1..HEAD"}), "Reworded on the host");
  // The message step found its file by the host's own path, and the plan's
  // files are gone with the rebase.
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".git/corvalent/rebase-todo"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".git/corvalent/rebase-msg-1.txt"));
}

}  // namespace
}  // namespace corvalent::ops
