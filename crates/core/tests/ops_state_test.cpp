// ctest-label: git
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../src/ops_private.hpp"
#include "corvalent/git.hpp"
#include "corvalent/ops.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using ops::OpKind;
using ops::StopReason;
using testing::handle;
using testing::TestRepo;
using testing::write_file;

// A git run that is expected to stop (exit non-zero) half-way.
void git_stops(const TestRepo& r, const git::Args& args) {
  // The editor is set to the command "true", so git can never wait for someone to edit a message.
  auto out = git::output(r.str(), args, {.env = {{"GIT_EDITOR", "true"}}});
  // A non-zero exit is still a result here; no value would mean that git could not be run at all.
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->code, 0) << out->stderr_bytes;
}

// Asks git for the abbreviation, so the expected text has the length git itself picks for this
// repository. The trailing newline is cut off so that a subject can be appended.
std::string short_id(TestRepo& r, const std::string& oid) {
  std::string s = r.git({"rev-parse", "--short", oid});
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// main and feature both change a.txt and b.txt from one base.
struct Diverged {
  TestRepo r;
  std::string base, main_tip, feature_tip;
  // Leaves main checked out. Both sides replace the single line of both files, so a merge
  // conflicts in a.txt and b.txt.
  Diverged() {
    base = r.commit("base", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    r.git({"checkout", "-q", "-b", "feature"});
    feature_tip = r.commit("feature change", {{"a.txt", "a feature\n"}, {"b.txt", "b feature\n"}});
    r.git({"checkout", "-q", "main"});
    main_tip = r.commit("main change", {{"a.txt", "a main\n"}, {"b.txt", "b main\n"}});
  }
};

TEST(OpsState, NothingInProgress) {
  TestRepo r;
  r.commit("one", {{"a.txt", "a\n"}});
  EXPECT_EQ(ops::kind(handle(r)), std::nullopt);
  EXPECT_EQ(ops::state(handle(r)), std::nullopt);
  // With no operation running there is no state, and the list of conflicts is empty, not an error.
  EXPECT_TRUE(ops::conflicts(handle(r)).empty());
}

TEST(OpsState, MergeStoppedOnTwoFiles) {
  Diverged d;
  git_stops(d.r, {"merge", "feature"});
  auto st = ops::state(handle(d.r));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, OpKind::Merge);
  EXPECT_EQ(st->ours, "main");
  EXPECT_EQ(st->theirs, "feature");
  // A merge has no list of commits to work through, so it has neither a stopped commit nor step
  // numbers.
  EXPECT_EQ(st->stopped_at, std::nullopt);
  EXPECT_EQ(st->step, std::nullopt);
  EXPECT_EQ(st->total, std::nullopt);
  EXPECT_EQ(st->reason, StopReason::Conflicts);
  EXPECT_EQ(st->conflicts, (std::vector<std::string>{"a.txt", "b.txt"}));
  // git appends a "# Conflicts:" comment block; it is gone here.
  EXPECT_EQ(st->message, "Merge branch 'feature'");
}

TEST(OpsState, MergeOnDetachedHeadDescribesHead) {
  Diverged d;
  // HEAD no longer names a branch, so "ours" has to be found from the commit it points to.
  d.r.git({"checkout", "-q", "--detach", "main"});
  git_stops(d.r, {"merge", "feature"});
  auto st = ops::state(handle(d.r));
  ASSERT_TRUE(st);
  // HEAD is exactly main's tip, so it reads as that branch.
  EXPECT_EQ(st->ours, "main");
}

TEST(OpsState, CherryPickAndRevertStoppedOnConflicts) {
  for (bool pick : {true, false}) {
    SCOPED_TRACE(pick ? "cherry-pick" : "revert");
    Diverged d;
    std::string target = d.feature_tip;
    if (!pick) {
      // Reverting main's change conflicts once a later commit touches it.
      d.r.commit("later", {{"a.txt", "a later\n"}});
      // Only a.txt was changed again by "later", so that file conflicts while b.txt reverts
      // without trouble.
      target = d.main_tip;
    }
    git_stops(d.r, {pick ? "cherry-pick" : "revert", target});
    auto st = ops::state(handle(d.r));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind, pick ? OpKind::CherryPick : OpKind::Revert);
    EXPECT_EQ(st->ours, "main");
    EXPECT_EQ(st->stopped_at, target);
    // For both operations "theirs" is the commit being applied or undone, as its short id and
    // subject.
    EXPECT_EQ(st->theirs, short_id(d.r, target) + (pick ? " feature change" : " main change"));
    EXPECT_EQ(st->reason, StopReason::Conflicts);
    EXPECT_FALSE(st->conflicts.empty());
    ASSERT_TRUE(st->message);
    EXPECT_FALSE(st->message->empty());
  }
}

TEST(OpsState, CherryPickStoppedWithoutConflictsIsOther) {
  TestRepo r;
  r.commit("base", {{"a.txt", "a\n"}});
  r.git({"checkout", "-q", "-b", "side"});
  // Both branches arrive at the same a.txt by separate commits, so picking this one onto main
  // changes nothing. git stops and leaves the pick in progress although no path conflicts.
  std::string same = r.commit("same", {{"a.txt", "same\n"}});
  r.git({"checkout", "-q", "main"});
  r.commit("same on main", {{"a.txt", "same\n"}});
  git_stops(r, {"cherry-pick", same});  // the result is empty
  auto st = ops::state(handle(r));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, OpKind::CherryPick);
  EXPECT_EQ(st->reason, StopReason::Other);
  EXPECT_TRUE(st->conflicts.empty());
}

TEST(OpsState, RebaseStoppedOnBothBackends) {
  for (std::string backend : {"--merge", "--apply"}) {
    SCOPED_TRACE(backend);
    Diverged d;
    d.r.git({"checkout", "-q", "feature"});
    // The second commit makes the total 2. The rebase already stops on the first, so the step is
    // 1.
    d.r.commit("feature second", {{"c.txt", "c\n"}});
    git_stops(d.r, {"rebase", backend, "main"});
    // The two backends keep their state in different folders, rebase-merge and rebase-apply. This
    // makes sure that the loop really covers both.
    bool merge_dir = std::filesystem::is_directory(d.r.path() / ".git/rebase-merge");
    EXPECT_EQ(merge_dir, backend == "--merge");
    auto st = ops::state(handle(d.r));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind, OpKind::Rebase);
    EXPECT_EQ(st->step, 1u);
    EXPECT_EQ(st->total, 2u);
    EXPECT_EQ(st->reason, StopReason::Conflicts);
    EXPECT_EQ(st->conflicts, (std::vector<std::string>{"a.txt", "b.txt"}));
    if (backend == "--merge") {
      // In a rebase "ours" is the new base and "theirs" the commit being replayed, though feature
      // is the branch the user had checked out.
      EXPECT_EQ(st->ours, "main");
      EXPECT_EQ(st->stopped_at, d.feature_tip);
      EXPECT_EQ(st->theirs, short_id(d.r, d.feature_tip) + " feature change");
      EXPECT_EQ(st->message, "feature change");
    } else {
      // The apply backend names no stopped commit: the rebased branch shows.
      EXPECT_EQ(st->theirs, "feature");
    }
  }
}

TEST(OpsState, InteractiveEditStopReadsEditUnlessConflicted) {
  TestRepo r;
  r.commit("one", {{"a.txt", "1\n"}});
  std::string two = r.commit("two", {{"a.txt", "2\n"}});
  r.git({"-c", "sequence.editor=sed -i s/^pick/edit/", "rebase", "-i", "HEAD~1"});
  auto st = ops::state(handle(r));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->reason, StopReason::Edit);
  EXPECT_EQ(st->stopped_at, two);
  // HEAD~1 leaves a single commit in the range: step 1 of 1.
  EXPECT_EQ(st->step, 1u);
  EXPECT_EQ(st->total, 1u);

  // The same stop with a conflicted path reads as conflicts.
  r.git({"update-index", "--index-info"},
        "100644 " + r.git({"hash-object", "-w", "a.txt"}).substr(0, 40) + " 1\tz.txt\n");
  // A lone stage 1 entry in the index is enough to make z.txt unmerged, even without such a file
  // on disk. A conflict takes precedence over the edit stop.
  st = ops::state(handle(r));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->conflicts, (std::vector<std::string>{"z.txt"}));
  EXPECT_EQ(st->reason, StopReason::Conflicts);
}

// State files laid out by hand: how each is read.
TEST(OpsState, RebaseFilesReadLeniently) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    // No value means that the number was absent or could not be read.
    std::optional<std::uint32_t> step, total;
    std::string ours, theirs;
    std::optional<std::string> message;
  };
  // "+7\n" reads as 7, while "x3" and 99999999999, which is beyond the 32-bit maximum of
  // 4294967295, give no value. An "onto" that can't be resolved shows its first seven characters,
  // and an empty or absent one gives "the new base". A blank message counts as none.
  const std::vector<Case> cases = {
      {"numbers",
       {{"msgnum", "3\n"}, {"end", "+7\n"}, {"head-name", "refs/heads/topic\n"}},
       3,
       7,
       "the new base",
       "topic",
       std::nullopt},
      {"apply names",
       {{"next", "2"}, {"last", "5"}, {"onto", ""}, {"head-name", "refs/heads"}},
       2,
       5,
       "the new base",
       "refs/heads",
       std::nullopt},
      {"junk numbers",
       {{"msgnum", "x3"}, {"end", "99999999999"}, {"message", "  \n"}},
       std::nullopt,
       std::nullopt,
       "the new base",
       "",
       std::nullopt},
      {"message and unresolvable onto",
       {{"msgnum", ""}, {"onto", "0123456789abcdef"}, {"message", "  new words\n\n"}},
       std::nullopt,
       std::nullopt,
       "0123456",
       "",
       "new words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo r;
    r.commit("one");
    // All files go into rebase-merge, even those with the apply backend's names "next" and "last",
    // so the reader must accept either pair of names there.
    for (const auto& [name, contents] : c.files)
      write_file(r.path() / ".git/rebase-merge" / name, contents);
    auto st = ops::state(handle(r));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind, OpKind::Rebase);
    EXPECT_EQ(st->step, c.step);
    EXPECT_EQ(st->total, c.total);
    EXPECT_EQ(st->ours, c.ours);
    EXPECT_EQ(st->theirs, c.theirs);
    EXPECT_EQ(st->stopped_at, std::nullopt);
    EXPECT_EQ(st->message, c.message);
    // The index has no conflicts and nothing marks an edit stop, so the reason falls to Other.
    EXPECT_EQ(st->reason, StopReason::Other);
  }
}

TEST(OpsState, KindFromGitsEntries) {
  struct Case {
    std::string entry;
    bool folder;
    std::optional<OpKind> kind;
  };
  // A rebase is recognised by a folder, so a plain file of that name doesn't count. For
  // REVERT_HEAD, being there is enough, even as a folder.
  const std::vector<Case> cases = {
      {"rebase-merge", true, OpKind::Rebase}, {"rebase-apply", true, OpKind::Rebase},
      {"rebase-merge", false, std::nullopt},  {"rebase-apply", false, std::nullopt},
      {"MERGE_HEAD", false, OpKind::Merge},   {"CHERRY_PICK_HEAD", false, OpKind::CherryPick},
      {"REVERT_HEAD", false, OpKind::Revert}, {"REVERT_HEAD", true, OpKind::Revert},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry + (c.folder ? " folder" : " file"));
    TestRepo r;
    r.commit("one");
    auto p = r.path() / ".git" / c.entry;
    if (c.folder) {
      std::filesystem::create_directories(p);
    } else {
      // The all-zero id names no commit, so the kind must come from the entry being there and not
      // from looking up its contents.
      write_file(p, "0000000000000000000000000000000000000000\n");
    }
    EXPECT_EQ(ops::kind(handle(r)), c.kind);
  }
}

TEST(OpsState, EmptyMergeMessageIsEmptyNotNull) {
  Diverged d;
  git_stops(d.r, {"merge", "feature"});
  write_file(d.r.path() / ".git/MERGE_MSG", "# only\n# comments\n");
  // A message made up of comments is there but empty, which differs from the missing file below.
  EXPECT_EQ(ops::state(handle(d.r))->message, "");
  std::filesystem::remove(d.r.path() / ".git/MERGE_MSG");
  EXPECT_EQ(ops::state(handle(d.r))->message, std::nullopt);
  write_file(d.r.path() / ".git/MERGE_MSG", std::string("\xff\xfe", 2));
  // The bytes 0xFF and 0xFE never occur in UTF-8, so the file gives no message instead of broken
  // text.
  EXPECT_EQ(ops::state(handle(d.r))->message, std::nullopt);
}

TEST(OpsDescribe, BranchTipCommitOrPrefix) {
  TestRepo r;
  std::string one = r.commit("one");
  r.commit("two");
  r.commit("three");
  // HEAD sits on the tip of main, so the branch name is the answer.
  EXPECT_EQ(ops::describe(Location::parse(r.str()), "HEAD"), "main");
  // name-rev would answer "main~2".
  EXPECT_EQ(ops::describe(Location::parse(r.str()), one), short_id(r, one) + " one");
  // What can't be resolved is cut to seven characters: "does-not-exist" becomes "does-no".
  EXPECT_EQ(ops::describe(Location::parse(r.str()), "does-not-exist"), "does-no");
  EXPECT_EQ(ops::describe(Location::parse(r.str()), "abc"), "abc");
  // Must be treated as a name and not as an option for git. With five characters it is short
  // enough to stay whole.
  EXPECT_EQ(ops::describe(Location::parse(r.str()), "--all"), "--all");
}

TEST(OpsText, MergeMessageDropsCommentLines) {
  // A "#" counts only in the first column, so the indented line stays. CRLF becomes LF, and the
  // newlines left at the end are removed.
  EXPECT_EQ(ops::merge_message("Merge x\r\n\r\nbody\n  # kept\n#dropped\n# Conflicts:\n#\ta\n"),
            "Merge x\n\nbody\n  # kept");
  EXPECT_EQ(ops::merge_message("\n\n"), "");
}

TEST(OpsText, ReadTrimmed) {
  testing::TempDir t;
  write_file(t.path() / "f", "  x \n");
  write_file(t.path() / "blank", " \n");
  EXPECT_EQ(ops::read_trimmed(Location::parse((t.path() / "f").string())), "x");
  // A blank file gives an empty string and a missing one no value, so callers can tell the two
  // apart.
  EXPECT_EQ(ops::read_trimmed(Location::parse((t.path() / "blank").string())), "");
  EXPECT_EQ(ops::read_trimmed(Location::parse((t.path() / "missing").string())), std::nullopt);
}

}  // namespace
}  // namespace corvalent
