// ctest-label: git
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../src/ops_private.hpp"
#include "corvalent/git.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/undo.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using ops::OpStatus;
using ops::TodoAction;
using ops::TodoItem;
using testing::handle;
using testing::TestRepo;
namespace fs = std::filesystem;

std::string log_of(TestRepo& r, const std::string& range = "HEAD") {
  return r.git({"log", "--format=%s", range});
}

// base, then A to E each adding its own file.
struct Five {
  TestRepo r;
  std::string base;
  std::vector<std::string> ids;  // A to E
  Five() {
    base = r.commit("base", {{"base.txt", "base\n"}});
    // The order is relied on: each commit sits on the one before, so ids[i] belongs to the letter
    // 'A' + i, which item() uses for its summary.
    for (std::string n : {"A", "B", "C", "D", "E"}) {
      ids.push_back(r.commit(n, {{n + ".txt", n + "\n"}}));
    }
  }
  // Builds the plan entry for one commit without asking git: i = 2 gives C's id, its first seven
  // characters and the summary "C". i must be below 5.
  TodoItem item(std::size_t i, TodoAction action, std::optional<std::string> message = {}) {
    return {action, ids[i], ids[i].substr(0, 7), std::string(1, char('A' + i)), message};
  }
};

// The base given is B and is itself left out, so the plan holds C, D and E.
TEST(OpsPlan, ListsOldestFirst) {
  Five f;
  auto plan = ops::rebase_plan(handle(f.r), f.ids[1]);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->size(), 3u);
  // Row i matches ids[i + 2]: row 0 is C, the oldest commit after B.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*plan)[i].action, TodoAction::Pick);
    EXPECT_EQ((*plan)[i].oid, f.ids[i + 2]);
    EXPECT_EQ((*plan)[i].summary, std::string(1, char('C' + i)));
    EXPECT_EQ((*plan)[i].message, std::nullopt);
    // The short id is compared as a prefix because its length is not fixed by the plan's contract
    // here.
    EXPECT_EQ(f.ids[i + 2].substr(0, (*plan)[i].short_id.size()), (*plan)[i].short_id);
  }
  // "--root" takes in the very first commit too: base plus A to E makes six.
  auto root = ops::rebase_plan(handle(f.r), "--root");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->size(), 6u);
  // Nothing lies between HEAD and itself, which is an empty plan and not an error; a base that
  // can't be resolved is an error.
  EXPECT_TRUE(ops::rebase_plan(handle(f.r), "HEAD")->empty());
  EXPECT_FALSE(ops::rebase_plan(handle(f.r), "no-such-base"));
}

TEST(OpsPlan, RefusesMergeCommits) {
  Five f;
  f.r.git({"checkout", "-q", "-b", "side", f.ids[0]});
  // side needs a commit of its own. Without it side would be an ancestor of main, and the merge
  // below would have nothing to do.
  f.r.commit("side", {{"side.txt", "s\n"}});
  f.r.git({"checkout", "-q", "main"});
  f.r.git({"merge", "-q", "--no-edit", "side"});
  const std::string refusal =
      "That range has merge commits, which interactive rebase would flatten. Pick a later "
      "starting point.";
  // Both ranges contain the merge: the one after base and the one from the root.
  for (std::string base : {f.base, std::string("--root")}) {
    auto plan = ops::rebase_plan(handle(f.r), base);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), refusal);
  }
  // A merge below the starting point does no harm. HEAD~1 is now the merge commit itself, which
  // the range leaves out, so one plain commit remains.
  f.r.commit("after the merge", {{"F.txt", "F\n"}});
  EXPECT_TRUE(ops::rebase_plan(handle(f.r), "HEAD~1"));
}

TEST(OpsPlan, PlanItemLines) {
  // The explicit length keeps the NUL bytes, which a plain literal would end at: 3 + 1 + 2 + 1 + 3
  // + 1 + 4 = 15.
  auto item = ops::plan_item(std::string("abc\0ab\0sub\0ject", 15));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->oid, "abc");
  EXPECT_EQ(item->short_id, "ab");
  // Just the first two NULs separate fields. A third one belongs to the summary, here 3 + 1 + 4 =
  // 8 bytes.
  EXPECT_EQ(item->summary, std::string("sub\0ject", 8));
  // One NUL gives two fields, so the summary is missing and the line is refused.
  EXPECT_FALSE(ops::plan_item(std::string("abc\0ab", 6)));
  EXPECT_FALSE(ops::plan_item(""));
}

TEST(OpsTodo, GroupsAndMessages) {
  Five f;
  auto repo = handle(f.r);
  std::string dir = f.r.str() + "/.git/corvalent/";
  // Each message step removes its file once the message is set.
  auto exec = [&](int n) {
    // n counts message files from 1, not commits. The path stands in single quotes because git
    // hands an exec line to a shell.
    const std::string file = "'" + dir + "rebase-msg-" + std::to_string(n) + ".txt'";
    return "exec git commit --amend --allow-empty --quiet -F " + file + " && rm -f " + file + "\n";
  };
  // B, C and D form one group that ends up as a single commit. C's "M2" replaces B's "M1"; the
  // messages on the fixup and on the last pick have no effect.
  auto todo = ops::todo_text(
      repo, {f.item(0, TodoAction::Pick), f.item(1, TodoAction::Reword, "M1"),
             f.item(2, TodoAction::Squash, "  M2\n"), f.item(3, TodoAction::Fixup, "ignored"),
             f.item(4, TodoAction::Pick, "ignored too")});
  ASSERT_TRUE(todo);
  // A reword is written as a plain pick and its message is set by the exec line. That line must
  // follow the group's last member, since the amend works on whatever commit HEAD is by then.
  EXPECT_EQ(*todo, "pick " + f.ids[0] + "\npick " + f.ids[1] + "\nsquash " + f.ids[2] + "\nfixup " +
                       f.ids[3] + "\n" + exec(1) + "pick " + f.ids[4] + "\n");
  // The message is trimmed and ends in one newline: "  M2\n" becomes "M2\n".
  EXPECT_EQ(f.r.read(".git/corvalent/rebase-msg-1.txt"), "M2\n");
  EXPECT_FALSE(fs::exists(dir + "rebase-msg-2.txt"));

  // A squash without a message adds the squashed commit's own after the
  // group's new message; a later squash message replaces all before it.
  todo = ops::todo_text(repo, {f.item(0, TodoAction::Reword, "M1"), f.item(1, TodoAction::Squash),
                               f.item(2, TodoAction::Fixup), f.item(3, TodoAction::Squash, " \n"),
                               f.item(4, TodoAction::Pick)});
  ASSERT_TRUE(todo) << todo.error().message();
  EXPECT_EQ(*todo, "pick " + f.ids[0] + "\nsquash " + f.ids[1] + "\nfixup " + f.ids[2] +
                       "\nsquash " + f.ids[3] + "\n" + exec(1) + "pick " + f.ids[4] + "\n");
  // "M1" comes from A, "B" from the squash that has no message, and "D" from the squash whose
  // message is blank, which counts as none. C is a fixup, so its message is left out.
  EXPECT_EQ(f.r.read(".git/corvalent/rebase-msg-1.txt"), "M1\n\nB\n\nD\n");
  todo = ops::todo_text(repo, {f.item(0, TodoAction::Reword, "M1"), f.item(1, TodoAction::Squash),
                               f.item(2, TodoAction::Squash, "M2"), f.item(3, TodoAction::Squash)});
  ASSERT_TRUE(todo) << todo.error().message();
  // By C the text was "M1" and "B"; "M2" replaces both, and D's own message is then added after
  // it.
  EXPECT_EQ(f.r.read(".git/corvalent/rebase-msg-1.txt"), "M2\n\nD\n");

  // A blank reword message leaves the commit's own message in place, so no exec line appears.
  todo = ops::todo_text(repo, {f.item(0, TodoAction::Pick), f.item(1, TodoAction::Reword, " \n")});
  ASSERT_TRUE(todo);
  EXPECT_EQ(*todo, "pick " + f.ids[0] + "\npick " + f.ids[1] + "\n");

  todo = ops::todo_text(repo, {f.item(0, TodoAction::Pick), f.item(1, TodoAction::Reword, "M"),
                               f.item(2, TodoAction::Drop), f.item(3, TodoAction::Edit, "no")});
  ASSERT_TRUE(todo);
  // The drop doesn't close B's group, so the exec line comes after it. The amend still reaches B,
  // because a drop makes no commit. The message on the edit is ignored.
  EXPECT_EQ(*todo, "pick " + f.ids[0] + "\npick " + f.ids[1] + "\ndrop " + f.ids[2] + "\n" +
                       exec(1) + "edit " + f.ids[3] + "\n");

  // A dropped commit leaves nothing to join, so a squash or fixup after nothing but drops is
  // refused just like one in first place.
  for (auto first : {TodoAction::Squash, TodoAction::Fixup}) {
    for (bool after_drop : {false, true}) {
      std::vector<TodoItem> items;
      if (after_drop) items.push_back(f.item(0, TodoAction::Drop));
      items.push_back(f.item(1, first));
      auto refused = ops::todo_text(repo, items);
      ASSERT_FALSE(refused);
      EXPECT_EQ(
          refused.error().message(),
          "The first commit can't be squashed or fixed up: there's nothing above it to join.");
    }
  }
}

TEST(OpsInteractive, ReorderSquashFixupRewordDrop) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::size_t, TodoAction>> plan;  // in the order passed
    // May be shorter than the plan; positions past its end have no message.
    std::vector<std::optional<std::string>> messages;      // by position passed
    std::string log;                                       // newest first, base excluded
    // Files that must be gone afterwards. The other letters' files must still exist, including
    // those of squashed and fixed up commits.
    std::vector<std::string> absent;
    std::string whole = {};  // HEAD~1's whole message (%B), when checked
  };
  // In "squash fixup reword", B, C and D become one commit under C's message, so with A and E the
  // log has three lines and the reported count must be 3. The expected whole messages end in two
  // newlines: one ends the message, the other is added by git log.
  const std::vector<Case> cases = {
      {"reorder",
       {{4, TodoAction::Pick},
        {3, TodoAction::Pick},
        {2, TodoAction::Pick},
        {1, TodoAction::Pick},
        {0, TodoAction::Pick}},
       {},
       "A\nB\nC\nD\nE\n",
       {}},
      {"squash fixup reword",
       {{0, TodoAction::Pick},
        {1, TodoAction::Reword},
        {2, TodoAction::Squash},
        {3, TodoAction::Fixup},
        {4, TodoAction::Pick}},
       {std::nullopt, "M1", "Joined B C D"},
       "E\nJoined B C D\nA\n",
       {}},
      {"reword and drop",
       {{0, TodoAction::Pick},
        {1, TodoAction::Reword},
        {2, TodoAction::Drop},
        {3, TodoAction::Pick},
        {4, TodoAction::Drop}},
       {std::nullopt, "  B, reworded\n\nwith a body\n"},
       "D\nB, reworded\nA\n",
       {"C.txt", "E.txt"},
       "B, reworded\n\nwith a body\n\n"},
      {"reword then squash without a message",
       {{0, TodoAction::Pick},
        {1, TodoAction::Reword},
        {2, TodoAction::Squash},
        {3, TodoAction::Fixup},
        {4, TodoAction::Pick}},
       {std::nullopt, "B, reworded", ""},
       "E\nB, reworded\nA\n",
       {},
       "B, reworded\n\nC\n\n"},
      {"squash without a message combines",
       {{0, TodoAction::Pick},
        {1, TodoAction::Pick},
        {2, TodoAction::Squash},
        {3, TodoAction::Squash},
        {4, TodoAction::Pick}},
       {},
       "E\nB\nA\n",
       {},
       "B\n\nC\n\nD\n\n"},
      {"fixup keeps the message",
       {{0, TodoAction::Pick},
        {1, TodoAction::Fixup},
        {2, TodoAction::Pick},
        {3, TodoAction::Pick},
        {4, TodoAction::Pick}},
       {},
       "E\nD\nC\nA\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh repository for each case, as the rebase rewrites the history the ids point into.
    Five f;
    auto repo = handle(f.r);
    std::string before = f.r.head();
    std::vector<TodoItem> items;
    for (std::size_t i = 0; i < c.plan.size(); ++i) {
      auto m = i < c.messages.size() ? c.messages[i] : std::nullopt;
      items.push_back(f.item(c.plan[i].first, c.plan[i].second, m));
    }
    auto res = ops::rebase_interactive(repo, f.base, items);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, OpStatus::Done);
    ASSERT_TRUE(res->undo);
    EXPECT_EQ(res->undo->label, "Interactive rebase");
    EXPECT_EQ(log_of(f.r, f.base + "..HEAD"), c.log);
    // The count is what the rebase made, squashes joined and drops gone.
    EXPECT_EQ(res->commits, static_cast<std::uint32_t>(std::ranges::count(c.log, '\n')));
    // Joining commits loses messages but no changes, so a file may vanish only where its commit
    // was dropped.
    for (std::string n : {"A", "B", "C", "D", "E"}) {
      bool gone = std::ranges::find(c.absent, n + ".txt") != c.absent.end();
      EXPECT_EQ(fs::exists(f.r.path() / (n + ".txt")), !gone) << n;
    }
    EXPECT_EQ(f.r.git({"status", "--porcelain"}), "");
    EXPECT_FALSE(fs::exists(f.r.path() / ".git/corvalent/pending-op.json"));
    // In the cases that check it, the rewritten commit lies directly below the tip, hence HEAD~1.
    if (!c.whole.empty()) {
      EXPECT_EQ(f.r.git({"log", "-1", "--format=%B", "HEAD~1"}), c.whole);
    }
    // One undo entry covers the whole rebase and brings back the exact old tip, however many
    // commits were rewritten.
    ASSERT_TRUE(undo::undo(repo, res->undo->id));
    EXPECT_EQ(f.r.head(), before);
  }
}

TEST(OpsInteractive, EditStopsThenContinues) {
  Five f;
  auto repo = handle(f.r);
  std::vector<TodoItem> items;
  for (std::size_t i = 2; i < 5; ++i) items.push_back(f.item(i, TodoAction::Pick));
  // The list starts at C, so position 0 is commit 2 and position 1 is commit 3.
  items[0] = f.item(2, TodoAction::Edit, "ignored");
  items[1] = f.item(3, TodoAction::Reword, "D again");
  auto res = ops::rebase_interactive(repo, f.ids[1], items);
  ASSERT_TRUE(res) << res.error().message();
  ASSERT_EQ(res->status, OpStatus::Stopped);
  EXPECT_EQ(res->state->reason, ops::StopReason::Edit);
  EXPECT_EQ(res->state->stopped_at, f.ids[2]);

  // Everything needed to go on is on disk: the exec line waits in git's todo.
  f.r.write("C.txt", "C edited\n");
  // This replaces the commit git stopped on, so D and E must be replayed on the amended C and not
  // on the original.
  f.r.git({"commit", "-q", "--amend", "-a", "--no-edit"});
  res = ops::cont(repo, std::nullopt);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  // D's new message is applied although the rebase was resumed by a separate call. "C" shows that
  // the message given with the edit had no effect.
  EXPECT_EQ(log_of(f.r, f.ids[1] + "..HEAD"), "E\nD again\nC\n");
  EXPECT_EQ(f.r.read("C.txt"), "C edited\n");
}

TEST(OpsInteractive, RefusesAPlanThatNoLongerMatches) {
  Five f;
  auto repo = handle(f.r);
  std::vector<TodoItem> four;
  for (std::size_t i = 1; i < 5; ++i) four.push_back(f.item(i, TodoAction::Pick));
  // The range after A holds B to E. This plan lacks E, and the next has A, which lies outside the
  // range.
  auto missing = four;
  missing.pop_back();
  auto extra = four;
  extra.push_back(f.item(0, TodoAction::Pick));
  // B, C, D and B again: four entries, the right number, so comparing sizes alone would not notice
  // that E is missing.
  auto twice = missing;
  twice.push_back(f.item(1, TodoAction::Pick));
  for (const auto& items : {missing, extra, twice}) {
    auto res = ops::rebase_interactive(repo, f.ids[0], items);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(),
              "The branch changed since the plan was made. Open the rebase again.");
  }
  // Here the commits do match, and it is the leading squash that is refused.
  auto leading = four;
  leading[0].action = TodoAction::Squash;
  auto res = ops::rebase_interactive(repo, f.ids[0], leading);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is<error::Invalid>());
  // A refusal comes before anything is touched: same tip, no pending record, no rebase in
  // progress.
  EXPECT_EQ(f.r.head(), f.ids[4]);
  EXPECT_FALSE(fs::exists(f.r.path() / ".git/corvalent/pending-op.json"));
  EXPECT_EQ(ops::kind(repo), std::nullopt);
}

TEST(OpsInteractive, RootRewordsTheFirstCommit) {
  Five f;
  auto plan = ops::rebase_plan(handle(f.r), "--root");
  ASSERT_TRUE(plan);
  (*plan)[0].action = TodoAction::Reword;
  (*plan)[0].message = "The beginning";
  // Position 0 is base, so this swaps A and B. The log below, newest first, then reads A, B and
  // the reworded first commit.
  std::swap((*plan)[1], (*plan)[2]);
  auto res = ops::rebase_interactive(handle(f.r), "--root", *plan);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_EQ(log_of(f.r), "E\nD\nC\nA\nB\nThe beginning\n");
  EXPECT_EQ(res->commits, 6u);
}

// The todo and message paths reach a shell: a folder name with spaces,
// quotes and "$" must come through as it is.
TEST(OpsInteractive, RepositoryPathWithShellCharacters) {
  testing::TempDir t;
  // Spaces, both kinds of quotes, a variable and backticks: unquoted or wrongly quoted, a shell
  // would change or split this path.
  fs::path dir = t.path() / "it's a \"$HOME\" `dir`";
  fs::create_directories(dir);
  testing::sh(dir, {"git", "init", "-q", "-b", "main"});
  auto commit = [&](const std::string& name) {
    std::ofstream(dir / (name + ".txt")) << name << "\n";
    testing::sh(dir, {"git", "add", "-A"});
    testing::sh(dir, {"git", "commit", "-q", "-m", name});
  };
  for (std::string n : {"base", "one", "two", "three"}) commit(n);
  // The handle is made by hand from the work tree and its .git folder, since this repository lives
  // in a folder with a chosen name.
  repo::Repo repo{dir.string(), (dir / ".git").string()};
  auto plan = ops::rebase_plan(repo, "HEAD~3");
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->size(), 3u);
  // three, two, then one squashed into two with a new message.
  std::swap((*plan)[0], (*plan)[2]);
  (*plan)[2].action = TodoAction::Squash;
  (*plan)[2].message = "two and one, $HOME's";
  auto res = ops::rebase_interactive(repo, "HEAD~3", *plan);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  // The message has a "$" and a quote as well and must arrive unchanged in the commit.
  EXPECT_EQ(testing::sh(dir, {"git", "log", "--format=%s"}), "two and one, $HOME's\nthree\nbase\n");
}

TEST(OpsInteractive, LineBreakInThePathRunsNothing) {
  testing::TempDir t;
  fs::path dir = t.path() / "repo\nexec touch ran";
  fs::create_directories(dir);
  testing::sh(dir, {"git", "init", "-q", "-b", "main"});
  for (std::string n : {"base", "one"}) {
    std::ofstream(dir / (n + ".txt")) << n << "\n";
    testing::sh(dir, {"git", "add", "-A"});
    testing::sh(dir, {"git", "commit", "-q", "-m", n});
  }
  repo::Repo repo{dir.string(), (dir / ".git").string()};
  auto plan = ops::rebase_plan(repo, "HEAD~1");
  ASSERT_TRUE(plan);
  (*plan)[0].action = TodoAction::Reword;
  (*plan)[0].message = "new";
  auto res = ops::rebase_interactive(repo, "HEAD~1", *plan);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is<error::Invalid>());
  // git runs exec lines from the top of the work tree, so that is where the file would turn up.
  EXPECT_FALSE(fs::exists(dir / "ran"));
  EXPECT_EQ(ops::kind(repo), std::nullopt);
}

}  // namespace
}  // namespace corvalent
