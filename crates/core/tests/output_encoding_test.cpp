// ctest-label: git
// Every run whose names or subjects are parsed gets them as UTF-8, whatever
// output encoding the user set for git's log family.
#include <gtest/gtest.h>

#include "../src/ops_private.hpp"
#include "corvalent/blame.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/stash.hpp"
#include "corvalent/worktree.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using testing::handle;
using testing::TempDir;
using testing::TestRepo;

TEST(OutputEncoding, ParsedRunsAreUtf8UnderALatin1Setting) {
  const std::string name = "J\xc3\xb6rg \xc3\x9cnal";  // Jörg Ünal
  // The literal is split because a hex escape takes every hex digit that follows it: \x9fe would
  // be read as one escape, too large for a char.
  const std::string subject =
      "Gr\xc3\xbc\xc3\x9f"
      "e";  // Grüße
  TestRepo r;
  r.commit("base", {{"f.txt", "a\n"}});
  r.write("f.txt", "a\nb\n");
  r.git({"commit", "-q", "-a", "--author=" + name + " <j@example.com>", "-m", subject});
  std::string tip = testing::trimmed(r.git({"rev-parse", "HEAD"}));
  TempDir dir;
  // Detached while the non-ASCII commit is still HEAD, so the side worktree keeps that subject as
  // its last summary after the next commit.
  r.git({"worktree", "add", "-q", "--detach", dir.str() + "/side"});
  r.commit("later", {{"g.txt", "x\n"}});
  r.write("f.txt", "a\nb\nc\n");
  r.git({"stash", "push", "-q", "-m", subject});
  // The setting changes only what git prints; the commits themselves hold UTF-8. Without an
  // override, ö would arrive as the single byte \xf6.
  r.git({"config", "i18n.logOutputEncoding", "latin1"});
  auto repo = handle(r);

  auto b = blame::blame(repo, "f.txt", std::string("HEAD"));
  ASSERT_TRUE(b) << b.error().display();
  // Index 1 is the line "b", which the non-ASCII commit added. A line holds an index into commits,
  // not the commit itself.
  const auto& c = b->commits[b->lines.at(1).commit];
  EXPECT_EQ(c.author_name, name);
  EXPECT_EQ(c.summary, subject);

  auto stashes = stash::list(repo);
  ASSERT_TRUE(stashes);
  ASSERT_EQ(stashes->size(), 1u);
  EXPECT_EQ(stashes->front().message, "On main: " + subject);

  auto rows = worktree::list_with(repo, true);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_TRUE(rows->back().detached);
  EXPECT_EQ(rows->back().last_summary, subject);

  // HEAD is "later" and HEAD~2 is "base", so the plan has two commits, oldest first, with the
  // non-ASCII one in front.
  auto plan = ops::rebase_plan(repo, "HEAD~2");
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->size(), 2u);
  EXPECT_EQ(plan->front().summary, subject);

  EXPECT_EQ(ops::describe(Location::parse(r.str()), tip), tip.substr(0, 7) + " " + subject);
}

}  // namespace
}  // namespace corvalent
