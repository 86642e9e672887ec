// ctest-label: remote
// A file name that is not UTF-8 in a repository on another host: its bytes
// cross the agent's JSON records and name the file there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvalent/diff.hpp"
#include "corvalent/session.hpp"
#include "corvalent/stage.hpp"
#include "corvalent/status.hpp"
#include "remote_fixture.hpp"

namespace corvalent {
namespace {

using testing::sh;

class RemoteRawNames : public testing::RemoteTest {};

TEST_F(RemoteRawNames, StatusDiffStageAndUnstageByBytes) {
  // The bytes \xff and \xfe occur in no valid UTF-8 text, and git quotes a tab in diff headers, so
  // one name covers both cases.
  const std::string bad = "bad\xff\xfe\tname.txt";
  const std::string fresh = "fresh\xfe.txt";
  auto dir = sshd_->make_repo("repo");
  std::ofstream(dir / bad) << "one\ntwo\n";
  sh(dir, {"git", "add", "--", bad});
  sh(dir, {"git", "commit", "-q", "-m", "base"});
  // One of the two lines changes, which gives the single addition expected below. The second file
  // stays untracked until the staging call.
  std::ofstream(dir / bad) << "one\nTWO\n";
  std::ofstream(dir / fresh) << "new\n";
  auto repo = remote_repo(dir);

  auto rows = status::changes(repo);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].path, bad);
  EXPECT_EQ((*rows)[0].additions, 1u);
  EXPECT_EQ((*rows)[1].path, fresh);
  EXPECT_EQ((*rows)[1].kind, status::ChangeKind::Untracked);

  auto diff = diff::raw_file(repo, bad, false);
  ASSERT_TRUE(diff) << diff.error().display();
  EXPECT_EQ(diff->first.hunks.size(), 1u);

  auto staged = stage::stage_files(repo, {bad, fresh});
  ASSERT_TRUE(staged) << staged.error().display();
  // With -z git prints names raw, each ended by a NUL. The NUL is built with a count because the
  // literal "\0" would convert to an empty string.
  EXPECT_EQ(sh(dir, {"git", "diff", "--cached", "--name-only", "-z"}),
            bad + std::string(1, '\0') + fresh + std::string(1, '\0'));

  // Only the first name may leave the index. The other has to stay staged, which shows that the
  // call did not simply reset everything.
  auto unstaged = stage::unstage_files(repo, {bad});
  ASSERT_TRUE(unstaged) << unstaged.error().display();
  EXPECT_EQ(sh(dir, {"git", "diff", "--cached", "--name-only", "-z"}),
            fresh + std::string(1, '\0'));
}

}  // namespace
}  // namespace corvalent
