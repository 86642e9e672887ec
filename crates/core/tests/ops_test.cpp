// ctest-label: git
#include "corvalent/ops.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../src/ops_private.hpp"
#include "corvalent/git.hpp"
#include "corvalent/undo.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using ops::OpKind;
using ops::OpStatus;
using ops::Resolution;
using ops::StopReason;
using testing::handle;
using testing::TempDir;
using testing::TestRepo;
using testing::trimmed;
namespace fs = std::filesystem;

// Drives merge, rebase, cherry-pick, revert and pull on real repositories, from the start through
// a stop to continue, skip or abort. Starting an operation leaves a pending record with a label, a
// ref and the commit it was at; finishing turns this into an undo journal entry and removes it,
// while abort removes it without an entry. The tests therefore look at three things together: the
// returned status, the pending file, and the newest journal move. Stops come from Diverged, whose
// branches conflict, and pulls use Remote, in which a second clone pushes.
std::string rev(TestRepo& r, const std::string& what) {
  return trimmed(r.git({"rev-parse", what}));
}

// Looks only for the file, so a record that can't be parsed counts as pending too.
bool has_pending(const TestRepo& r) {
  return fs::exists(r.path() / ".git/corvalent/pending-op.json");
}

// The newest journal record's move.
std::optional<undo::MoveRef> last_move(const TestRepo& r, std::string* label = nullptr) {
  // The journal lives under the .git folder, so that folder is passed and not the work tree.
  auto records = undo::load(r.str() + "/.git");
  if (records.empty()) return std::nullopt;
  if (label) *label = records.front().entry.label;
  // Gives no value if the newest record holds some other kind of action; the label has been filled
  // in by then.
  if (auto* m = std::get_if<undo::MoveRef>(&records.front().action)) return *m;
  return std::nullopt;
}

// main and feature both change a.txt and b.txt; feature also adds c.txt in
// a second commit.
struct Diverged {
  TestRepo r;
  std::string base, main_tip, feature_first, feature_tip;
  // Leaves main checked out. Onto main, feature_first conflicts in both files, while feature_tip
  // only adds c.txt and applies cleanly.
  Diverged() {
    base = r.commit("base", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    r.git({"checkout", "-q", "-b", "feature"});
    feature_first =
        r.commit("feature change", {{"a.txt", "a feature\n"}, {"b.txt", "b feature\n"}});
    feature_tip = r.commit("feature adds c", {{"c.txt", "c\n"}});
    r.git({"checkout", "-q", "main"});
    main_tip = r.commit("main change", {{"a.txt", "a main\n"}, {"b.txt", "b main\n"}});
  }
};

TEST(OpsPending, StoredForm) {
  // The quotes and the newline in the label check that the text is escaped on writing and restored
  // on reading.
  ops::Pending p{"Merge \"x\"\n", "refs/heads/main", "0123abcd"};
  EXPECT_EQ(ops::pending_json(p),
            R"({"label":"Merge \"x\"\n","refname":"refs/heads/main","before":"0123abcd"})");
  EXPECT_EQ(ops::parse_pending(ops::pending_json(p)), p);
  // Refused are text that isn't an object, missing fields, a label that isn't a string, a ref that
  // begins with a dash, a "before" that isn't a hex id, and anything after the closing brace.
  for (std::string bad : {"", "[]", "{}", "{\"label\":1,\"refname\":\"HEAD\",\"before\":\"abcd\"}",
                          R"({"label":"x","refname":"--all","before":"abcd"})",
                          R"({"label":"x","refname":"HEAD","before":"-abc"})",
                          R"({"label":"x","refname":"HEAD","before":"abcd"} x)"}) {
    EXPECT_EQ(ops::parse_pending(bad), std::nullopt) << bad;
  }
}

TEST(OpsMerge, FastForwardRecordsTheMove) {
  TestRepo r;
  std::string before = r.commit("one", {{"a.txt", "1\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  std::string after = r.commit("two", {{"a.txt", "2\n"}});
  r.git({"checkout", "-q", "main"});

  auto res = ops::merge(handle(r), "feature", false);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_EQ(res->state, std::nullopt);
  ASSERT_TRUE(res->undo);
  EXPECT_EQ(res->undo->label, "Merge feature");
  // A fast-forward makes no commit of its own, so the move ends exactly on feature's tip.
  EXPECT_EQ(last_move(r), (undo::MoveRef{"refs/heads/main", before, after}));
  EXPECT_FALSE(has_pending(r));

  // Merging again moves nothing: no undo entry is offered, and the journal still has the one from
  // before.
  auto again = ops::merge(handle(r), "feature", false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, OpStatus::UpToDate);
  EXPECT_EQ(again->undo, std::nullopt);
  EXPECT_EQ(undo::list(handle(r)).size(), 1u);
}

TEST(OpsMerge, NoFastForwardMakesAMergeCommit) {
  TestRepo r;
  std::string before = r.commit("one", {{"a.txt", "1\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  std::string theirs = r.commit("two", {{"a.txt", "2\n"}});
  r.git({"checkout", "-q", "main"});
  // main could simply move forward here; the last argument asks for a merge commit all the same.
  auto res = ops::merge(handle(r), "feature", true);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, OpStatus::Done);
  // The first parent is main's old tip, the second the branch that was merged.
  EXPECT_EQ(trimmed(r.git({"log", "-1", "--format=%P"})), before + " " + theirs);
  EXPECT_EQ(trimmed(r.git({"log", "-1", "--format=%s"})), "Merge branch 'feature'");
}

TEST(OpsMerge, ConflictsStopThenContinue) {
  for (bool own_message : {false, true}) {
    SCOPED_TRACE(own_message ? "own message" : "prepared message");
    Diverged d;
    auto repo = handle(d.r);
    auto res = ops::merge(repo, "feature", false);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, OpStatus::Stopped);
    ASSERT_TRUE(res->state);
    EXPECT_EQ(res->state->kind, OpKind::Merge);
    EXPECT_EQ(res->state->reason, StopReason::Conflicts);
    EXPECT_EQ(res->undo, std::nullopt);
    // The record has to stay while the merge is stopped, because cont needs it to write the undo
    // entry.
    EXPECT_TRUE(has_pending(d.r));

    // Continuing too early is refused with the number of files left and does not disturb the
    // merge, so resolving can go on. The wording follows the count: "2 conflicted files", then "1
    // conflicted file".
    auto early = ops::cont(repo, std::nullopt);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(), "Resolve 2 conflicted files first.");
    // a.txt has one conflicting region, so one choice settles it. b.txt is settled as a whole file
    // below.
    ASSERT_TRUE(ops::resolve(repo, "a.txt", {Resolution::Theirs}));
    early = ops::cont(repo, std::nullopt);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(), "Resolve 1 conflicted file first.");
    ASSERT_TRUE(ops::resolve_file(repo, "b.txt", ops::ResolveTake::Ours));

    std::optional<std::string> message;
    // The spaces and the newline around it are trimmed off. Without a message, the one git
    // prepared is used.
    if (own_message) message = "  Joined the feature \n";
    auto done = ops::cont(repo, message);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->status, OpStatus::Done);
    ASSERT_TRUE(done->undo);
    EXPECT_EQ(ops::kind(repo), std::nullopt);
    EXPECT_EQ(d.r.git({"log", "-1", "--format=%B"}),
              own_message ? "Joined the feature\n\n" : "Merge branch 'feature'\n\n");
    EXPECT_EQ(trimmed(d.r.git({"log", "-1", "--format=%P"})), d.main_tip + " " + d.feature_tip);
    // The move starts at the tip from before the merge, which was kept in the pending record
    // across the stop.
    EXPECT_EQ(last_move(d.r), (undo::MoveRef{"refs/heads/main", d.main_tip, d.r.head()}));
    EXPECT_EQ(d.r.read("a.txt"), "a feature\n");
    EXPECT_EQ(d.r.read("b.txt"), "b main\n");
    EXPECT_FALSE(has_pending(d.r));
  }
}

TEST(OpsMerge, AbortRestoresAndRecordsNothing) {
  Diverged d;
  auto repo = handle(d.r);
  ASSERT_EQ(ops::merge(repo, "feature", false)->status, OpStatus::Stopped);
  // A merge has no next commit to skip to. The refusal leaves it in progress, so the abort below
  // still has something to end.
  auto skipped = ops::skip(repo);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message(), "A merge can't skip; abort it instead.");
  ASSERT_TRUE(ops::abort(repo));
  EXPECT_EQ(ops::kind(repo), std::nullopt);
  EXPECT_EQ(d.r.head(), d.main_tip);
  EXPECT_EQ(d.r.read("a.txt"), "a main\n");
  EXPECT_FALSE(has_pending(d.r));
  // The branch is back where it was, so there is no move to record.
  EXPECT_TRUE(undo::list(repo).empty());
}

TEST(OpsMerge, UnknownRevisionReturnsGitsErrorAndLeavesNoRecord) {
  TestRepo r;
  r.commit("one");
  auto res = ops::merge(handle(r), "no-such-branch", false);
  ASSERT_FALSE(res);
  // The error is git's own. Since no merge is in progress afterwards, the pending record must not
  // stay behind either.
  EXPECT_TRUE(res.error().is<error::Git>());
  EXPECT_FALSE(has_pending(r));
}

TEST(OpsGuard, RefusesWhileAnotherOperationRuns) {
  struct Case {
    std::string entry;
    bool folder;
    std::string what;
  };
  const std::vector<Case> cases = {{"MERGE_HEAD", false, "a merge"},
                                   {"rebase-apply", true, "a rebase"},
                                   {"CHERRY_PICK_HEAD", false, "a cherry-pick"},
                                   {"REVERT_HEAD", false, "a revert"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    TestRepo r;
    std::string head = r.commit("one");
    // The state entry is laid out by hand, so the guard is tested without a real stopped
    // operation.
    auto p = r.path() / ".git" / c.entry;
    if (c.folder) {
      fs::create_directories(p);
    } else {
      std::ofstream(p) << head << "\n";
    }
    auto repo = handle(r);
    std::vector<Result<ops::OpResult>> all;
    // Every way to start an operation must refuse for the same reason, before it looks at its own
    // arguments: the empty plan, for example, is never reached. With MERGE_HEAD the text is
    // "Finish or abort a merge first."
    all.push_back(ops::merge(repo, "main", false));
    all.push_back(ops::rebase_onto(repo, "main"));
    all.push_back(ops::cherry_pick(repo, head));
    all.push_back(ops::revert(repo, head));
    all.push_back(ops::pull(repo));
    all.push_back(ops::rebase_interactive(repo, "--root", {}));
    for (const auto& res : all) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().message(), "Finish or abort " + c.what + " first.");
    }
    EXPECT_FALSE(has_pending(r));
  }
}

TEST(OpsRebase, StopsThenSkipsContinuesOrAborts) {
  for (std::string how : {"skip", "continue", "abort"}) {
    SCOPED_TRACE(how);
    Diverged d;
    auto repo = handle(d.r);
    d.r.git({"checkout", "-q", "feature"});
    // feature_first conflicts with main, so the rebase stops at step 1 of 2, and the commit that
    // adds c.txt is still to come.
    auto res = ops::rebase_onto(repo, "main");
    ASSERT_TRUE(res) << res.error().message();
    ASSERT_EQ(res->status, OpStatus::Stopped);
    EXPECT_EQ(res->state->kind, OpKind::Rebase);
    EXPECT_EQ(res->state->step, 1u);
    EXPECT_EQ(res->state->total, 2u);
    EXPECT_TRUE(has_pending(d.r));

    if (how == "abort") {
      ASSERT_TRUE(ops::abort(repo));
      EXPECT_EQ(d.r.head(), d.feature_tip);
      // During a rebase HEAD is detached; the abort must put it back on the branch, not just on
      // the right commit.
      EXPECT_EQ(trimmed(d.r.git({"symbolic-ref", "HEAD"})), "refs/heads/feature");
      EXPECT_FALSE(has_pending(d.r));
      EXPECT_TRUE(undo::list(repo).empty());
      continue;
    }
    if (how == "continue") {
      // "Theirs" is the replayed commit during a rebase, so this keeps feature's text. Taking ours
      // would leave the commit with no change.
      ASSERT_TRUE(ops::resolve_file(repo, "a.txt", ops::ResolveTake::Theirs));
      ASSERT_TRUE(ops::resolve_file(repo, "b.txt", ops::ResolveTake::Theirs));
    }
    auto done = how == "skip" ? ops::skip(repo) : ops::cont(repo, "Feature, rebased");
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->status, OpStatus::Done);
    ASSERT_TRUE(done->undo);
    EXPECT_EQ(done->undo->label, "Rebase onto main");
    // Skipping loses "feature change" altogether, while continuing keeps it under the new message.
    // The commit after it is replayed either way.
    std::string expected = how == "skip" ? "feature adds c\nmain change\nbase\n"
                                         : "feature adds c\nFeature, rebased\nmain change\nbase\n";
    EXPECT_EQ(d.r.git({"log", "--format=%s"}), expected);
    // One move spans the whole rebase, from the tip before the start to the tip after the last
    // commit, although it took two calls.
    EXPECT_EQ(last_move(d.r), (undo::MoveRef{"refs/heads/feature", d.feature_tip, d.r.head()}));

    // The journal entry brings the branch back.
    ASSERT_TRUE(undo::undo(repo, done->undo->id));
    // Checked by branch name, because it is the branch that must return and not only HEAD.
    EXPECT_EQ(rev(d.r, "feature"), d.feature_tip);
  }
}

TEST(OpsRebase, DetachedHeadRecordsHead) {
  Diverged d;
  // With no branch checked out the journal has no branch to name, so the move is recorded on
  // "HEAD" itself.
  d.r.git({"checkout", "-q", "--detach", d.base});
  std::string before = d.r.commit("side only", {{"s.txt", "s\n"}});
  auto res = ops::rebase_onto(handle(d.r), "main");
  ASSERT_TRUE(res) << res.error().message();
  ASSERT_EQ(res->status, OpStatus::Done);
  EXPECT_EQ(last_move(d.r), (undo::MoveRef{"HEAD", before, d.r.head()}));
  // The replayed commit now sits directly on main's tip.
  EXPECT_EQ(rev(d.r, "HEAD~1"), d.main_tip);
}

TEST(OpsRebase, ApplyBackendContinueIgnoresTheMessage) {
  Diverged d;
  auto repo = handle(d.r);
  d.r.git({"checkout", "-q", "feature"});
  // git is run directly because the test needs the apply backend, which keeps its state in
  // rebase-apply.
  auto out =
      git::output(d.r.str(), {"rebase", "--apply", "main"}, {.env = {{"GIT_EDITOR", "true"}}});
  ASSERT_TRUE(out && out->code != 0);
  ASSERT_TRUE(fs::is_directory(d.r.path() / ".git/rebase-apply"));
  ASSERT_TRUE(ops::resolve_file(repo, "a.txt", ops::ResolveTake::Theirs));
  ASSERT_TRUE(ops::resolve_file(repo, "b.txt", ops::ResolveTake::Theirs));
  auto res = ops::cont(repo, "ignored");
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  // Storing the message must not create this folder: a rebase-merge folder by itself makes kind
  // report a rebase in progress.
  EXPECT_FALSE(fs::exists(d.r.path() / ".git/rebase-merge"));
  // The subject is still the original one, so the message passed to cont was not used.
  EXPECT_EQ(d.r.git({"log", "-2", "--format=%s"}), "feature adds c\nfeature change\n");
}

TEST(OpsPick, CherryPickCleanAndConflicting) {
  Diverged d;
  auto repo = handle(d.r);
  auto res = ops::cherry_pick(repo, d.feature_tip);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  ASSERT_TRUE(res->undo);
  EXPECT_EQ(res->undo->label, "Cherry-pick " + d.feature_tip.substr(0, 7));
  EXPECT_EQ(d.r.read("c.txt"), "c\n");

  // The first of feature's commits touches both files that main changed, so this pick stops where
  // the one before went through.
  res = ops::cherry_pick(repo, d.feature_first);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, OpStatus::Stopped);
  EXPECT_EQ(res->state->kind, OpKind::CherryPick);
  EXPECT_EQ(res->state->stopped_at, d.feature_first);
  // Read while the pick is stopped. A stopped pick has not moved HEAD, so this is also the tip
  // from before it.
  std::string before = d.r.head();
  ASSERT_TRUE(ops::resolve_file(repo, "a.txt", ops::ResolveTake::Theirs));
  ASSERT_TRUE(ops::resolve_file(repo, "b.txt", ops::ResolveTake::Theirs));
  res = ops::cont(repo, "   Picked by hand \n");
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_EQ(d.r.git({"log", "-1", "--format=%B"}), "Picked by hand\n\n");
  EXPECT_EQ(last_move(d.r), (undo::MoveRef{"refs/heads/main", before, d.r.head()}));
}

TEST(OpsPick, NothingToPickOrRevert) {
  Diverged d;
  auto repo = handle(d.r);
  // Already on main: the pick would change nothing, and git stops for it.
  d.r.git({"cherry-pick", d.feature_tip});
  // Taken after the first pick, so it is the tip that the second, empty one must leave alone.
  std::string head = d.r.head();
  auto res = ops::cherry_pick(repo, d.feature_tip);
  ASSERT_TRUE(res) << res.error().message();
  ASSERT_EQ(res->status, OpStatus::Stopped);
  EXPECT_EQ(res->state->reason, StopReason::Other);
  EXPECT_TRUE(res->state->conflicts.empty());
  auto skipped = ops::skip(repo);
  ASSERT_TRUE(skipped) << skipped.error().message();
  // The skip ends the pick with the tip where it was, so the status is UpToDate and not Done.
  EXPECT_EQ(skipped->status, OpStatus::UpToDate);
  EXPECT_EQ(d.r.head(), head);
  EXPECT_FALSE(has_pending(d.r));

  // A revert whose change is already undone leaves nothing in progress:
  // git's own refusal comes back.
  std::string again = d.r.commit("again", {{"n.txt", "n\n"}});
  d.r.git({"revert", "--no-edit", again});
  // The file is already gone again, so reverting the same commit a second time has nothing left to
  // change.
  head = d.r.head();
  auto reverted = ops::revert(repo, again);
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().code(), "nothingToCommit");
  EXPECT_EQ(d.r.head(), head);
  EXPECT_FALSE(has_pending(d.r));

  // Nothing in progress: continue and skip only finish.
  EXPECT_EQ(ops::cont(repo, std::nullopt)->status, OpStatus::Done);
  // Without an operation there is nothing to skip; the call reports Done and no error.
  EXPECT_EQ(ops::skip(repo)->status, OpStatus::Done);

  // A repository without a commit has no tip to record as the starting point, so both operations
  // refuse before they look at the revision.
  TestRepo empty;
  for (auto* op : {&ops::cherry_pick, &ops::revert}) {
    auto none = (*op)(handle(empty), "0123456789");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Make a first commit before doing that.");
    EXPECT_FALSE(has_pending(empty));
  }
}

TEST(OpsPick, RevertCleanAndConflicting) {
  Diverged d;
  auto repo = handle(d.r);
  std::string later = d.r.commit("later", {{"a.txt", "a later\n"}});
  // "later" changed only a.txt and is the newest commit, so undoing it brings back main's text
  // without a conflict.
  auto res = ops::revert(repo, later);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_EQ(res->undo->label, "Revert " + later.substr(0, 7));
  EXPECT_EQ(d.r.read("a.txt"), "a main\n");
  EXPECT_EQ(trimmed(d.r.git({"log", "-1", "--format=%s"})), "Revert \"later\"");

  // Changes a.txt once more, so reverting main's change conflicts there. b.txt is still as that
  // change left it and reverts cleanly, hence the single conflict.
  d.r.commit("again", {{"a.txt", "a again\n"}});
  std::string head = d.r.head();
  res = ops::revert(repo, d.main_tip);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, OpStatus::Stopped);
  EXPECT_EQ(res->state->kind, OpKind::Revert);
  EXPECT_EQ(res->state->conflicts, (std::vector<std::string>{"a.txt"}));
  ASSERT_TRUE(ops::abort(repo));
  EXPECT_EQ(ops::kind(repo), std::nullopt);
  EXPECT_EQ(d.r.head(), head);
  EXPECT_FALSE(has_pending(d.r));
}

// A ref name beginning with a dash is a revision, never an option.
TEST(OpsSafety, RevisionsThatLookLikeOptions) {
  TempDir marker_dir;
  // A path outside the repository that appears only if the name below gets run as a command.
  std::string marker = marker_dir.str() + "/ran";
  Diverged d;
  auto repo = handle(d.r);
  // A ref name can't contain a space, so ${IFS} takes its place; a shell would expand it. Read as
  // an option, the name would make git rebase run touch.
  std::string name = "--exec=touch${IFS}" + marker;
  // update-ref takes the full ref name, so a tag beginning with a dash can be made.
  d.r.git({"update-ref", "refs/tags/" + name, d.base});
  d.r.git({"checkout", "-q", "feature"});
  auto res = ops::rebase_onto(repo, name);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::UpToDate);  // feature already sits on base
  res = ops::merge(repo, name, true);
  ASSERT_TRUE(res) << res.error().message();
  // The tag points to base, an ancestor of feature, so there is nothing to merge even when a merge
  // commit is asked for.
  EXPECT_EQ(res->status, OpStatus::UpToDate);
  auto plan = ops::rebase_plan(repo, name);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->size(), 2u);
  res = ops::rebase_interactive(repo, name, *plan);
  ASSERT_TRUE(res) << res.error().message();
  // The plan goes back unchanged on the same base, so the tip stays the same and nothing counts as
  // done.
  EXPECT_EQ(res->status, OpStatus::UpToDate);
  EXPECT_FALSE(fs::exists(marker));

  // The tag exists, so the refusal below is about the form of the name and not about a missing
  // revision.
  d.r.git({"update-ref", "refs/tags/--all", d.feature_tip});
  for (auto* op : {&ops::cherry_pick, &ops::revert}) {
    auto refused = (*op)(repo, "--all");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<error::Invalid>());
  }
  EXPECT_EQ(d.r.head(), d.feature_tip);
  EXPECT_FALSE(has_pending(d.r));
}

TEST(OpsFinish, StaleOrBrokenRecords) {
  TestRepo r;
  r.commit("one");
  auto repo = handle(r);
  // Stopped, then finished outside the program: skip still records it.
  ASSERT_TRUE(ops::begin_pending(repo, "Merge x"));
  // begin_pending only writes the record and doesn't move HEAD, so this is also the commit it
  // holds.
  std::string before = r.head();
  // Stands for an operation that was completed elsewhere: HEAD has moved since the record was
  // written, and no state of git's is left.
  r.commit("two");
  auto res = ops::skip(repo);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, OpStatus::Done);
  ASSERT_TRUE(res->undo);
  EXPECT_EQ(last_move(r), (undo::MoveRef{"refs/heads/main", before, r.head()}));

  fs::create_directories(r.path() / ".git/corvalent");
  std::ofstream(r.path() / ".git/corvalent/pending-op.json") << "{not json";
  // A record that can't be read has no starting point to offer. finish still reports Done, without
  // an undo entry, and clears the file away.
  res = ops::finish(repo);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_EQ(res->undo, std::nullopt);
  EXPECT_FALSE(has_pending(r));

  // Abort with nothing in progress removes a leftover record only.
  ASSERT_TRUE(ops::begin_pending(repo, "Pull"));
  ASSERT_TRUE(ops::abort(repo));
  EXPECT_FALSE(has_pending(r));
}

TEST(OpsFinish, JournalFailureStillReportsTheFinishedOperation) {
  TestRepo r;
  std::string before = r.commit("one", {{"a.txt", "1\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  std::string after = r.commit("two", {{"a.txt", "2\n"}});
  r.git({"checkout", "-q", "main"});
  fs::create_directories(r.path() / ".git/corvalent");
  // The merge itself can succeed, but its journal entry can't be added to this file.
  std::ofstream(r.path() / ".git/corvalent/undo.json") << "unreadable";
  auto res = ops::merge(handle(r), "feature", false);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  // The merge did happen, so it must not come back as an error; what is missing is the undo entry.
  EXPECT_EQ(res->undo, std::nullopt);
  EXPECT_EQ(r.head(), after);
  EXPECT_FALSE(has_pending(r));
  // The journal is left as it was found and not replaced by a new one.
  EXPECT_EQ(r.read(".git/corvalent/undo.json"), "unreadable");
}

// A bare remote on a file URL, a clone of it and a second clone that pushes.
struct Remote {
  TestRepo bare{true};
  TestRepo mine, other;
  std::string url;
  // The order matters: other has to push first, so that mine finds an origin/main to fetch and
  // track. Both clones then start from the same commit.
  Remote() {
    url = "file://" + bare.str();
    other.commit("first", {{"a.txt", "1\n"}});
    other.git({"remote", "add", "origin", url});
    other.git({"push", "-q", "origin", "main"});
    mine.git({"remote", "add", "origin", url});
    mine.git({"fetch", "-q", "origin"});
    mine.git({"checkout", "-q", "-B", "main", "--track", "origin/main"});
    // Set in the repository so that a pull of diverged branches merges, whatever the user's own
    // git settings say.
    mine.git({"config", "pull.rebase", "false"});
  }
};

TEST(OpsPull, FastForwardAndMerge) {
  Remote rm;
  auto repo = handle(rm.mine);
  std::string before = rm.mine.head();
  rm.other.commit("second", {{"b.txt", "2\n"}});
  rm.other.git({"push", "-q", "origin", "main"});
  auto res = ops::pull(repo);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  ASSERT_TRUE(res->undo);
  EXPECT_EQ(res->undo->label, "Pull");
  // mine had no commits of its own, so the pull ends on the very commit that was pushed.
  EXPECT_EQ(rm.mine.head(), rm.other.head());
  EXPECT_EQ(last_move(rm.mine), (undo::MoveRef{"refs/heads/main", before, rm.mine.head()}));

  EXPECT_EQ(ops::pull(repo)->status, OpStatus::UpToDate);

  // Together with "third" this makes the branches diverge, so the next pull has to create a merge
  // commit.
  std::string local = rm.mine.commit("local", {{"m.txt", "m\n"}});
  rm.other.commit("third", {{"c.txt", "3\n"}});
  rm.other.git({"push", "-q", "origin", "main"});
  res = ops::pull(repo);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  // The local commit is the first parent and the pulled one the second.
  EXPECT_EQ(trimmed(rm.mine.git({"log", "-1", "--format=%P"})), local + " " + rm.other.head());
  EXPECT_EQ(last_move(rm.mine), (undo::MoveRef{"refs/heads/main", local, rm.mine.head()}));
}

// A pull counts the commits it brought from the upstream, whether or not
// they were fetched before (the count read before the pull would miss those
// that weren't); a merge commit of its own is not one of them.
TEST(OpsPull, CountsTheCommitsItBrings) {
  struct Case {
    std::string name;
    int incoming;
    bool fetched_first;
    // Adds a commit to mine, so the pull has to merge instead of moving forward.
    bool local_commit;
    std::optional<std::uint32_t> commits;
  };
  const Case cases[] = {
      {"one, not fetched before", 1, false, false, 1u},
      {"three, fetched before", 3, true, false, 3u},
      {"two merged with a local commit", 2, false, true, 2u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Remote rm;
    for (int i = 0; i < c.incoming; ++i) {
      // Each commit adds a file of its own name, so none of them can conflict with the local one.
      rm.other.commit("up " + std::to_string(i), {{"u" + std::to_string(i) + ".txt", "u\n"}});
    }
    rm.other.git({"push", "-q", "origin", "main"});
    if (c.fetched_first) rm.mine.git({"fetch", "-q"});
    if (c.local_commit) rm.mine.commit("local", {{"m.txt", "m\n"}});
    auto res = ops::pull(handle(rm.mine));
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, OpStatus::Done);
    // In the last case the branch gains three commits, two pulled and one merge, yet the count
    // must be 2.
    EXPECT_EQ(res->commits, c.commits);
  }
}

TEST(OpsPull, UnbornBranchPullsWithoutARecord) {
  Remote rm;
  TestRepo fresh;
  fresh.git({"remote", "add", "origin", rm.url});
  // The upstream is set through the config, since main has no commit yet in this repository.
  fresh.git({"config", "branch.main.remote", "origin"});
  fresh.git({"config", "branch.main.merge", "refs/heads/main"});
  auto res = ops::pull(handle(fresh));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  // There was no tip before the pull, so there is nothing an undo could go back to, and no record
  // is kept.
  EXPECT_EQ(res->undo, std::nullopt);
  EXPECT_EQ(fresh.head(), rm.other.head());
  EXPECT_FALSE(has_pending(fresh));
}

}  // namespace
}  // namespace corvalent
