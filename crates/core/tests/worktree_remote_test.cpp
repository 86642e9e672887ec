// ctest-label: remote
// Worktrees and submodules of a repository on another host, through a real
// sshd on 127.0.0.1 and the real agent.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "corvalent/fsx.hpp"
#include "corvalent/session.hpp"
#include "corvalent/submodule.hpp"
#include "corvalent/worktree.hpp"
#include "remote_fixture.hpp"
#include "test_repo.hpp"
#include "test_sshd.hpp"

namespace corvalent::worktree {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::sh;
using testing::TestSshd;
using testing::write_file;

// Runs the worktree and submodule functions on a repository reached over ssh and checks the
// results on disk. The host is this same machine, so a test can use two names for one folder: the
// plain path in dir_ for direct file access, and the remote form in loc_ and repo_ for the code
// under test. Set-up commits one file and a .gitignore, then adds ignored files that a new
// worktree will lack. The first test takes a worktree through its whole life; the second covers
// submodules and LFS.
class RemoteWorktrees : public testing::RemoteTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because sshd_ is used right after it.
    RemoteTest::SetUp();
    dir_ = sshd_->make_repo("repo");
    write_file(dir_ / ".gitignore", "cache/\n.env\n");
    write_file(dir_ / "a.txt", "a\n");
    sh(dir_, {"git", "add", "-A"});
    sh(dir_, {"git", "commit", "-q", "-m", "first"});
    // Written after the commit and ignored by it, these files don't come with a checkout. The
    // set-up recipe has to copy or link them.
    write_file(dir_ / ".env", "E=1\n");
    write_file(dir_ / "cache" / "blob", "cached\n");
    loc_ = remote(dir_);
    repo_ = remote_repo(dir_);
  }

  fs::path dir_;
  std::string loc_;
  repo::Repo repo_;
};

TEST_F(RemoteWorktrees, AddListSetUpAndRemove) {
  // The default folder lies beside the repository, on its host.
  EXPECT_EQ(path_for(repo_, "feature/x").value(),
            remote(dir_.parent_path() / "repo.worktrees" / "feature-x"));
  ASSERT_TRUE(set_settings(
      repo_, WorktreeSettings{"~/wt/<branch>",
                              {{".env"}, {"cache"}, {"echo ran > ran.txt; hostname >/dev/null"}}}));
  std::string home = fsx::home(loc_);
  ASSERT_TRUE(home.starts_with("ssh://box/"));
  EXPECT_EQ(path_for(repo_, "x").value(), normalize_path(home + "/wt/x"));
  // An absolute pattern names a folder on the repository's host as well.
  sh(dir_,
     {"git", "config", "corvalent.worktreePattern", (sshd_->home() / "abs/<branch>").string()});
  EXPECT_EQ(path_for(repo_, "x").value(), remote(sshd_->home() / "abs" / "x"));
  sh(dir_, {"git", "config", "corvalent.worktreePattern", "~/wt/<branch>"});

  // A non-empty folder on the host is refused through the agent's listing.
  write_file(sshd_->home() / "wt" / "busy" / ".hidden", "");
  auto busy = add(repo_, NewWorktree{NewBranchSource{"busy", std::nullopt}, std::nullopt, false});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(),
            remote(sshd_->home() / "wt" / "busy") + " already exists. Pick another folder.");

  auto added = add(repo_, NewWorktree{NewBranchSource{"side", std::nullopt}, std::nullopt, false});
  ASSERT_TRUE(added) << added.error().message();
  fs::path side = sshd_->home() / "wt" / "side";
  EXPECT_EQ(added->path, remote(side));
  EXPECT_EQ(added->branch, "side");
  EXPECT_FALSE(added->is_main);
  EXPECT_EQ(added->last_summary, "first");

  auto main = main_path(repo_);
  ASSERT_TRUE(main);
  EXPECT_EQ(*main, loc_);
  std::vector<WorktreeSetupEvent> events;
  run_setup({*main, added->path, settings(repo_).recipe},
            [&](const WorktreeSetupEvent& e) { events.push_back(e); });
  // Three steps with two events each and a closing one make seven. The odd places hold the
  // outcomes of copy, link and command, and the last one says the run is done.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[1], (WorktreeSetupEvent{added->path, "Copy .env", "ok", std::nullopt, false}));
  EXPECT_EQ(events[3], (WorktreeSetupEvent{added->path, "Link cache", "ok", std::nullopt, false}));
  EXPECT_EQ(events[5].status, "ok") << events[5].output.value_or("");
  EXPECT_TRUE(events[6].done);
  EXPECT_EQ(read_file(side / ".env"), "E=1\n");
  EXPECT_EQ(fs::read_symlink(side / "cache"), dir_ / "cache");
  EXPECT_EQ(read_file(side / "ran.txt"), "ran\n");
  // The "cache/" rule in .gitignore matches directories only, and a symlink isn't one. Without
  // this extra line the link would show up as a change.
  EXPECT_NE(read_file(dir_ / ".git" / "info" / "exclude")
                .find(std::string(kExcludeComment) + "\n/cache\n"),
            std::string::npos);

  // ran.txt from the set-up command is untracked as well, so this file brings the count of changes
  // to two.
  write_file(side / "new.txt", "n\n");
  auto rows = list_with(repo_, true);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].path, loc_);
  EXPECT_TRUE((*rows)[0].is_main && (*rows)[0].current);
  EXPECT_EQ((*rows)[1].path, remote(side));
  EXPECT_FALSE((*rows)[1].current || (*rows)[1].prunable);
  EXPECT_EQ((*rows)[1].changes, 2u);  // new.txt and .env (the link is excluded)
  EXPECT_EQ((*rows)[1].last_summary, "first");

  auto used = disk_usage(remote(side));
  ASSERT_TRUE(used) << used.error().message();
  EXPECT_GT(*used, 0u);
  // The agent reports a program it cannot start as a failed run, whose
  // empty output holds no size.
  EXPECT_EQ(disk_usage(remote(sshd_->home() / "nowhere")).value_or(1), 0u);

  // Pruning keeps a worktree with changes and reports its path. The remove call below passes true
  // and succeeds in spite of them.
  auto kept = prune(repo_, {remote(side)});
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().message().starts_with(
      "Some worktrees have changes, so they were kept:\n" + remote(side) + ": "))
      << kept.error().message();
  ASSERT_TRUE(remove(repo_, remote(side), true));
  EXPECT_FALSE(fs::exists(side));
  // Only the main worktree is left in git's own list.
  EXPECT_EQ(parse_list(loc_).value().size(), 1u);
}

TEST_F(RemoteWorktrees, SubmodulesAndLfs) {
  fs::path sub = sshd_->home() / "sub";
  fs::create_directories(sub);
  sh(sub, {"git", "init", "-q", "-b", "main"});
  sh(sub, {"git", "commit", "-q", "--allow-empty", "-m", "s"});
  sh(dir_,
     {"git", "-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), "my lib"});
  sh(dir_, {"git", "commit", "-q", "-m", "sub"});
  // The submodule is emptied again, so the listing has an uninitialized one to report and update
  // has work to do.
  sh(dir_, {"git", "submodule", "deinit", "-q", "--all"});
  // The host's git clones the local submodule URL too.
  sh(sub, {"git", "config", "--file", (sshd_->home() / ".gitconfig").string(),
           "protocol.file.allow", "always"});

  auto before = submodule::list(repo_);
  ASSERT_TRUE(before) << before.error().message();
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ((*before)[0].path, "my lib");
  EXPECT_EQ((*before)[0].state, submodule::SubmoduleState::Uninitialized);
  // The space in "my lib" must survive the trip through the remote side as part of one argument.
  ASSERT_TRUE(submodule::update(repo_, std::vector<std::string>{"my lib"}));
  EXPECT_EQ(submodule::list(repo_).value()[0].state, submodule::SubmoduleState::Ok);

  // No LFS object is stored; the attribute line alone is enough for the repository to count as
  // using it.
  write_file(dir_ / ".gitattributes", "*.bin filter=lfs\n");
  auto info = submodule::lfs_info(repo_);
  EXPECT_TRUE(info.installed);
  EXPECT_TRUE(info.used);
}

}  // namespace
}  // namespace corvalent::worktree
