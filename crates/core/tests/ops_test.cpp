// ctest-label: git
#include "corvalent/ops.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvalent/undo.hpp"
#include "test_repo.hpp"

namespace corvalent::ops {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestRepo;

std::string chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string error_message(const Error& e) {
  return e.message();
}

class OpsTest : public ::testing::Test {
 protected:
  TestRepo r;
  repo::Repo repo{r.str(), r.str() + "/.git"};

  std::string rev(const std::string& name) { return chomp(r.git({"rev-parse", name})); }
  bool pending_exists() { return fs::exists(r.path() / ".git/corvalent/pending-op.json"); }
  std::string subject(const std::string& name = "HEAD") {
    return chomp(r.git({"log", "-1", "--format=%s", name}));
  }
  undo::MoveRef last_move() {
    auto records = undo::load(repo.git_dir);
    EXPECT_FALSE(records.empty());
    if (records.empty()) return {};
    auto* m = std::get_if<undo::MoveRef>(&records.front().action);
    EXPECT_NE(m, nullptr);
    return m ? *m : undo::MoveRef{};
  }

  // main: base; feature: changes a.txt and b.txt; main: changes both too.
  void two_file_conflict() {
    r.commit("base", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    r.git({"checkout", "-q", "-b", "feature"});
    r.commit("feature side", {{"a.txt", "a feature\n"}, {"b.txt", "b feature\n"}});
    r.git({"checkout", "-q", "main"});
    r.commit("main side", {{"a.txt", "a main\n"}, {"b.txt", "b main\n"}});
  }
};

TEST_F(OpsTest, MergeFastForwardUpToDateAndNoFastForward) {
  std::string base = r.commit("base", {{"a.txt", "a\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  std::string tip = r.commit("feature work", {{"f.txt", "f\n"}});
  r.git({"checkout", "-q", "main"});

  auto res = merge(repo, "feature", false);
  ASSERT_TRUE(res) << error_message(res.error());
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_FALSE(res->state);
  ASSERT_TRUE(res->undo);
  EXPECT_EQ(res->undo->label, "Merge feature");
  EXPECT_EQ(last_move(), (undo::MoveRef{"refs/heads/main", base, tip}));
  EXPECT_EQ(rev("main"), tip);
  EXPECT_FALSE(pending_exists());

  auto again = merge(repo, "feature", false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, OpStatus::UpToDate);
  EXPECT_FALSE(again->undo);
  EXPECT_EQ(undo::list(repo).size(), 1u);

  r.git({"checkout", "-q", "-b", "topic"});
  r.commit("topic work", {{"t.txt", "t\n"}});
  r.git({"checkout", "-q", "main"});
  auto noff = merge(repo, "topic", true);
  ASSERT_TRUE(noff);
  EXPECT_EQ(noff->status, OpStatus::Done);
  EXPECT_EQ(chomp(r.git({"log", "-1", "--format=%P"})).size(), 81u);  // two parents
  EXPECT_EQ(subject(), "Merge branch 'topic'");
}

TEST_F(OpsTest, FinishedMergeSucceedsWhenItsUndoEntryCannotBeRecorded) {
  r.commit("base", {{"a.txt", "a\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  std::string tip = r.commit("feature work", {{"f.txt", "f\n"}});
  r.git({"checkout", "-q", "main"});
  fs::create_directories(r.path() / ".git/corvalent");
  std::ofstream(r.path() / ".git/corvalent/undo.json") << "not a journal";

  auto res = merge(repo, "feature", false);
  ASSERT_TRUE(res) << error_message(res.error());
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_FALSE(res->undo);
  EXPECT_EQ(rev("main"), tip);
  EXPECT_FALSE(pending_exists());
  EXPECT_EQ(r.read(".git/corvalent/undo.json"), "not a journal");
}

TEST_F(OpsTest, MergeCleanDivergedAndMissingRevision) {
  r.commit("base", {{"a.txt", "a\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  r.commit("feature work", {{"f.txt", "f\n"}});
  r.git({"checkout", "-q", "main"});
  std::string before = r.commit("main work", {{"m.txt", "m\n"}});

  auto res = merge(repo, "feature", false);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_EQ(last_move().before, before);
  EXPECT_EQ(last_move().after, rev("HEAD"));
  EXPECT_EQ(r.read("f.txt"), "f\n");

  auto missing = merge(repo, "no-such-branch", false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<error::Git>());
  EXPECT_FALSE(pending_exists());
}

TEST_F(OpsTest, MergeConflictsStopThenContinueWithMessage) {
  two_file_conflict();
  std::string before = rev("HEAD");

  auto res = merge(repo, "feature", false);
  ASSERT_TRUE(res) << error_message(res.error());
  ASSERT_EQ(res->status, OpStatus::Stopped);
  ASSERT_TRUE(res->state);
  EXPECT_FALSE(res->undo);
  const OpState& s = *res->state;
  EXPECT_EQ(s.kind, OpKind::Merge);
  EXPECT_EQ(s.ours, "main");
  EXPECT_EQ(s.theirs, "feature");
  EXPECT_FALSE(s.stopped_at);
  EXPECT_FALSE(s.step);
  EXPECT_FALSE(s.total);
  EXPECT_EQ(s.reason, StopReason::Conflicts);
  EXPECT_EQ(s.conflicts, (std::vector<std::string>{"a.txt", "b.txt"}));
  ASSERT_TRUE(s.message);
  EXPECT_EQ(*s.message, "Merge branch 'feature'");
  EXPECT_TRUE(pending_exists());

  // Refusals while stopped.
  struct Refusal {
    Result<OpResult> got;
    std::string text;
  };
  std::vector<Refusal> refusals;
  refusals.push_back({cont(repo, std::nullopt), "Resolve 2 conflicted files first."});
  refusals.push_back({skip(repo), "A merge can't skip; abort it instead."});
  refusals.push_back({merge(repo, "feature", false), "Finish or abort a merge first."});
  refusals.push_back({cherry_pick(repo, "feature"), "Finish or abort a merge first."});
  refusals.push_back({pull(repo), "Finish or abort a merge first."});
  for (auto& [got, text] : refusals) {
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().is<error::Invalid>());
    EXPECT_EQ(got.error().message(), text);
  }
  EXPECT_TRUE(pending_exists());

  ASSERT_TRUE(resolve_file(repo, "a.txt", ResolveTake::Ours));
  auto one = cont(repo, std::nullopt);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(), "Resolve 1 conflicted file first.");

  ASSERT_TRUE(resolve_file(repo, "b.txt", ResolveTake::Theirs));
  // A new handle: nothing about the stopped merge lives in memory.
  repo::Repo reopened{r.str(), r.str() + "/.git"};
  auto done = cont(reopened, "  Joined feature \n");
  ASSERT_TRUE(done) << error_message(done.error());
  EXPECT_EQ(done->status, OpStatus::Done);
  ASSERT_TRUE(done->undo);
  EXPECT_EQ(done->undo->label, "Merge feature");
  EXPECT_EQ(last_move(), (undo::MoveRef{"refs/heads/main", before, rev("HEAD")}));
  EXPECT_EQ(chomp(r.git({"log", "-1", "--format=%B"})), "Joined feature");
  EXPECT_EQ(r.read("a.txt"), "a main\n");
  EXPECT_EQ(r.read("b.txt"), "b feature\n");
  EXPECT_FALSE(pending_exists());
  EXPECT_FALSE(kind(repo));
}

TEST_F(OpsTest, AbortRestoresAndRecordsNothing) {
  two_file_conflict();
  std::string before = rev("HEAD");
  auto res = merge(repo, "feature", false);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, OpStatus::Stopped);
  ASSERT_TRUE(abort(repo));
  EXPECT_FALSE(kind(repo));
  EXPECT_EQ(rev("HEAD"), before);
  EXPECT_EQ(r.read("a.txt"), "a main\n");
  EXPECT_FALSE(pending_exists());
  EXPECT_TRUE(undo::list(repo).empty());

  // With nothing in progress abort only removes a leftover record.
  fs::create_directories(r.path() / ".git/corvalent");
  r.write(".git/corvalent/pending-op.json", "{}");
  ASSERT_TRUE(abort(repo));
  EXPECT_FALSE(pending_exists());
}

TEST_F(OpsTest, RebaseConflictStopSkipAndUndo) {
  r.commit("base", {{"a.txt", "a\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  std::string conflicting = r.commit("feature edits a", {{"a.txt", "a feature\n"}});
  r.commit("feature adds f", {{"f.txt", "f\n"}});
  std::string old_tip = rev("HEAD");
  r.git({"checkout", "-q", "main"});
  r.commit("main edits a", {{"a.txt", "a main\n"}});
  r.git({"checkout", "-q", "feature"});

  auto res = rebase_onto(repo, "main");
  ASSERT_TRUE(res) << error_message(res.error());
  ASSERT_EQ(res->status, OpStatus::Stopped);
  const OpState& s = *res->state;
  EXPECT_EQ(s.kind, OpKind::Rebase);
  EXPECT_EQ(s.ours, "main");
  EXPECT_EQ(s.step, 1u);
  EXPECT_EQ(s.total, 2u);
  EXPECT_EQ(s.stopped_at, conflicting);
  EXPECT_EQ(s.theirs, conflicting.substr(0, 7) + " feature edits a");
  EXPECT_EQ(s.reason, StopReason::Conflicts);
  EXPECT_EQ(s.conflicts, std::vector<std::string>{"a.txt"});

  auto done = skip(repo);
  ASSERT_TRUE(done) << error_message(done.error());
  EXPECT_EQ(done->status, OpStatus::Done);
  ASSERT_TRUE(done->undo);
  EXPECT_EQ(done->undo->label, "Rebase onto main");
  EXPECT_EQ(last_move().refname, "refs/heads/feature");
  EXPECT_EQ(last_move().before, old_tip);
  EXPECT_EQ(chomp(r.git({"log", "--format=%s", "main..feature"})), "feature adds f");

  ASSERT_TRUE(undo::undo(repo, done->undo->id));
  EXPECT_EQ(rev("feature"), old_tip);
}

TEST_F(OpsTest, RebaseContinueAfterResolvingAndAbort) {
  r.commit("base", {{"a.txt", "a\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  r.commit("feature edits a", {{"a.txt", "a feature\n"}});
  std::string old_tip = rev("HEAD");
  r.git({"checkout", "-q", "main"});
  r.commit("main edits a", {{"a.txt", "a main\n"}});
  r.git({"checkout", "-q", "feature"});

  ASSERT_EQ(rebase_onto(repo, "main")->status, OpStatus::Stopped);
  ASSERT_TRUE(abort(repo));
  EXPECT_EQ(rev("HEAD"), old_tip);
  EXPECT_EQ(chomp(r.git({"symbolic-ref", "HEAD"})), "refs/heads/feature");
  EXPECT_FALSE(pending_exists());

  ASSERT_EQ(rebase_onto(repo, "main")->status, OpStatus::Stopped);
  ASSERT_TRUE(resolve_file(repo, "a.txt", ResolveTake::Theirs));
  auto done = cont(repo, "Feature edits a, again");
  ASSERT_TRUE(done) << error_message(done.error());
  EXPECT_EQ(done->status, OpStatus::Done);
  EXPECT_EQ(subject(), "Feature edits a, again");
  EXPECT_EQ(r.read("a.txt"), "a feature\n");
  EXPECT_EQ(rev("HEAD~1"), rev("main"));
}

TEST_F(OpsTest, RebaseFromDetachedHeadRecordsHead) {
  r.commit("base", {{"a.txt", "a\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  r.commit("feature", {{"f.txt", "f\n"}});
  r.git({"checkout", "-q", "main"});
  r.commit("main", {{"m.txt", "m\n"}});
  r.git({"checkout", "-q", "--detach", "feature"});
  std::string before = rev("HEAD");
  auto res = rebase_onto(repo, "main");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_EQ(last_move(), (undo::MoveRef{"HEAD", before, rev("HEAD")}));
}

TEST_F(OpsTest, ApplyBackendStateAndContinueMessageSkipped) {
  r.commit("base", {{"a.txt", "a\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  r.commit("feature edits a", {{"a.txt", "a feature\n"}});
  r.commit("feature adds f", {{"f.txt", "f\n"}});
  r.git({"checkout", "-q", "main"});
  r.commit("main edits a", {{"a.txt", "a main\n"}});
  r.git({"checkout", "-q", "feature"});

  ASSERT_TRUE(begin_pending(repo, "Rebase onto main"));
  auto res = run_step(repo, {"rebase", "--apply", "main"}, {{"GIT_EDITOR", "true"}});
  ASSERT_TRUE(res) << error_message(res.error());
  ASSERT_EQ(res->status, OpStatus::Stopped);
  ASSERT_TRUE(fs::is_directory(r.path() / ".git/rebase-apply"));
  EXPECT_EQ(res->state->kind, OpKind::Rebase);
  EXPECT_EQ(res->state->step, 1u);
  EXPECT_EQ(res->state->total, 2u);
  EXPECT_EQ(res->state->conflicts, std::vector<std::string>{"a.txt"});

  ASSERT_TRUE(resolve_file(repo, "a.txt", ResolveTake::Theirs));
  // The apply backend has no message file to write: the message is skipped
  // and the rebase still goes on.
  auto done = cont(repo, "ignored");
  ASSERT_TRUE(done) << error_message(done.error());
  EXPECT_EQ(done->status, OpStatus::Done);
  EXPECT_EQ(chomp(r.git({"log", "--format=%s", "main..feature"})),
            "feature adds f\nfeature edits a");
}

TEST_F(OpsTest, CherryPickAndRevertCleanConflictingAndEmpty) {
  r.commit("base", {{"a.txt", "a\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  std::string clean = r.commit("adds f", {{"f.txt", "f\n"}});
  std::string clash = r.commit("edits a", {{"a.txt", "a feature\n"}});
  r.git({"checkout", "-q", "main"});
  r.commit("main edits a", {{"a.txt", "a main\n"}});

  auto picked = cherry_pick(repo, clean);
  ASSERT_TRUE(picked) << error_message(picked.error());
  EXPECT_EQ(picked->status, OpStatus::Done);
  EXPECT_EQ(picked->undo->label, "Cherry-pick " + clean.substr(0, 7));
  EXPECT_EQ(subject(), "adds f");

  // The same change again is empty: git stops with nothing to commit.
  auto empty = cherry_pick(repo, clean);
  ASSERT_TRUE(empty) << error_message(empty.error());
  ASSERT_EQ(empty->status, OpStatus::Stopped);
  EXPECT_EQ(empty->state->kind, OpKind::CherryPick);
  EXPECT_EQ(empty->state->reason, StopReason::Other);
  EXPECT_TRUE(empty->state->conflicts.empty());
  auto skipped = skip(repo);
  ASSERT_TRUE(skipped) << error_message(skipped.error());
  EXPECT_EQ(skipped->status, OpStatus::UpToDate);
  EXPECT_FALSE(pending_exists());

  auto stopped = cherry_pick(repo, clash);
  ASSERT_TRUE(stopped);
  ASSERT_EQ(stopped->status, OpStatus::Stopped);
  const OpState& s = *stopped->state;
  EXPECT_EQ(s.kind, OpKind::CherryPick);
  EXPECT_EQ(s.ours, "main");
  EXPECT_EQ(s.stopped_at, clash);
  EXPECT_EQ(s.theirs, clash.substr(0, 7) + " edits a");
  EXPECT_EQ(s.reason, StopReason::Conflicts);
  ASSERT_TRUE(resolve_file(repo, "a.txt", ResolveTake::Theirs));
  auto done = cont(repo, "  picked by hand \n");
  ASSERT_TRUE(done) << error_message(done.error());
  EXPECT_EQ(done->status, OpStatus::Done);
  EXPECT_EQ(chomp(r.git({"log", "-1", "--format=%B"})), "picked by hand");

  // Revert: clean, then again.
  std::string head = rev("HEAD");
  auto reverted = revert(repo, head);
  ASSERT_TRUE(reverted) << error_message(reverted.error());
  EXPECT_EQ(reverted->status, OpStatus::Done);
  EXPECT_EQ(reverted->undo->label, "Revert " + head.substr(0, 7));
  EXPECT_EQ(r.read("a.txt"), "a main\n");

  // Reverting it again has nothing to do: git fails without stopping.
  auto again = revert(repo, head);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "nothingToCommit");
  EXPECT_FALSE(kind(repo));
  EXPECT_FALSE(pending_exists());
}

TEST_F(OpsTest, RevertConflictStops) {
  r.commit("base", {{"a.txt", "1\n"}});
  std::string target = r.commit("two", {{"a.txt", "2\n"}});
  r.commit("three", {{"a.txt", "3\n"}});
  auto res = revert(repo, target);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, OpStatus::Stopped);
  EXPECT_EQ(res->state->kind, OpKind::Revert);
  EXPECT_EQ(res->state->reason, StopReason::Conflicts);
  EXPECT_EQ(res->state->theirs, target.substr(0, 7) + " two");
  ASSERT_TRUE(res->state->message);
  EXPECT_EQ(res->state->message->rfind("Revert \"two\"", 0), 0u);
  ASSERT_TRUE(resolve_file(repo, "a.txt", ResolveTake::Theirs));
  auto done = cont(repo, std::nullopt);
  ASSERT_TRUE(done) << error_message(done.error());
  EXPECT_EQ(done->status, OpStatus::Done);
  EXPECT_EQ(r.read("a.txt"), "1\n");
}

TEST_F(OpsTest, NoFirstCommitRefusesAndRunsNothing) {
  auto res = cherry_pick(repo, "0123456789");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "Make a first commit before doing that.");
  EXPECT_FALSE(pending_exists());
  EXPECT_FALSE(kind(repo));
}

TEST_F(OpsTest, RevisionsBeginningWithDashRunNothing) {
  TempDir scratch;
  fs::path marker = scratch.path() / "ran";
  std::string name = "--exec=touch${IFS}" + marker.string();
  r.commit("base", {{"a.txt", "a\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  r.commit("feature", {{"f.txt", "f\n"}});
  r.git({"checkout", "-q", "main"});
  r.commit("main", {{"m.txt", "m\n"}});
  r.git({"update-ref", "refs/tags/" + name, "main"});
  r.git({"checkout", "-q", "feature"});

  auto rebased = rebase_onto(repo, name);
  ASSERT_TRUE(rebased) << error_message(rebased.error());
  EXPECT_EQ(rebased->status, OpStatus::Done);
  EXPECT_EQ(rev("HEAD~1"), rev("main"));
  EXPECT_FALSE(fs::exists(marker));

  // Every other entry takes the name as a revision too, never as an option.
  auto merged = merge(repo, name, false);
  ASSERT_TRUE(merged) << error_message(merged.error());
  EXPECT_EQ(merged->status, OpStatus::UpToDate);
  auto reverted = revert(repo, name);
  ASSERT_TRUE(reverted) << error_message(reverted.error());
  EXPECT_EQ(reverted->status, OpStatus::Done);
  EXPECT_FALSE(fs::exists(r.path() / "m.txt"));
  auto picked = cherry_pick(repo, name);
  ASSERT_TRUE(picked) << error_message(picked.error());
  EXPECT_EQ(picked->status, OpStatus::Done);
  EXPECT_TRUE(fs::exists(r.path() / "m.txt"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(OpsTest, FinishWithoutRecordOrWithBrokenRecord) {
  r.commit("base", {{"a.txt", "a\n"}});
  r.git({"checkout", "-q", "-b", "feature"});
  r.commit("feature", {{"f.txt", "f\n"}});
  r.git({"checkout", "-q", "main"});
  for (std::string text : {std::string("not json"), std::string("{\"label\":1}"), std::string()}) {
    fs::create_directories(r.path() / ".git/corvalent");
    if (!text.empty()) r.write(".git/corvalent/pending-op.json", text);
    auto res = run_step(repo, {"merge", "--no-edit", "feature"}, {{"GIT_EDITOR", "true"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, OpStatus::Done);
    EXPECT_FALSE(res->undo);
    EXPECT_FALSE(pending_exists());
    r.git({"reset", "-q", "--hard", "HEAD@{1}"});
  }
  EXPECT_TRUE(undo::list(repo).empty());
}

TEST_F(OpsTest, StaleRecordIsConsumedByContinue) {
  r.commit("base", {{"a.txt", "a\n"}});
  std::string before = rev("HEAD");
  ASSERT_TRUE(begin_pending(repo, "Merge x"));
  EXPECT_EQ(
      r.read(".git/corvalent/pending-op.json"),
      "{\"label\":\"Merge x\",\"refname\":\"refs/heads/main\",\"before\":\"" + before + "\"}");
  // Finished outside the application.
  r.commit("elsewhere", {{"b.txt", "b\n"}});
  auto res = cont(repo, std::nullopt);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_EQ(last_move(), (undo::MoveRef{"refs/heads/main", before, rev("HEAD")}));
  EXPECT_FALSE(pending_exists());
}

TEST(Pending, JsonRoundTripAndRejects) {
  Pending p{"Merge \"x\"\n", "refs/heads/main", "abc"};
  EXPECT_EQ(
      pending_json(p),
      "{\"label\":\"Merge \\\"x\\\"\\n\",\"refname\":\"refs/heads/main\",\"before\":\"abc\"}");
  EXPECT_EQ(parse_pending(pending_json(p)), p);
  for (const char* bad : {"", "[]", "{\"label\":\"a\",\"refname\":\"b\"}",
                          "{\"label\":\"a\",\"refname\":\"b\",\"before\":2}", "{"}) {
    EXPECT_FALSE(parse_pending(bad)) << bad;
  }
}

class PullTest : public ::testing::Test {
 protected:
  TestRepo remote{true};
  TempDir work;
  fs::path mine = work.path() / "mine";
  fs::path theirs = work.path() / "theirs";

  void SetUp() override {
    testing::sh(work.path(), {"git", "clone", "-q", remote.str(), "seed"});
    fs::path seed = work.path() / "seed";
    testing::sh(seed, {"git", "commit", "-q", "--allow-empty", "-m", "first"});
    testing::sh(seed, {"git", "push", "-q", "origin", "HEAD:main"});
    testing::sh(work.path(), {"git", "clone", "-q", remote.str(), mine.string()});
    testing::sh(work.path(), {"git", "clone", "-q", remote.str(), theirs.string()});
    testing::sh(mine, {"git", "config", "pull.rebase", "false"});
  }
  void commit(const fs::path& where, const std::string& file) {
    std::ofstream(where / file) << file << "\n";
    testing::sh(where, {"git", "add", file});
    testing::sh(where, {"git", "commit", "-q", "-m", "add " + file});
  }
  std::string rev(const fs::path& where, const std::string& name) {
    return chomp(testing::sh(where, {"git", "rev-parse", name}));
  }
};

TEST_F(PullTest, FastForwardAndMerge) {
  repo::Repo repo{mine.string(), mine.string() + "/.git"};
  commit(theirs, "t1.txt");
  testing::sh(theirs, {"git", "push", "-q", "origin", "main"});
  std::string before = rev(mine, "HEAD");

  auto ff = pull(repo);
  ASSERT_TRUE(ff) << ff.error().message();
  EXPECT_EQ(ff->status, OpStatus::Done);
  ASSERT_TRUE(ff->undo);
  EXPECT_EQ(ff->undo->label, "Pull");
  auto records = undo::load(repo.git_dir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::get<undo::MoveRef>(records[0].action),
            (undo::MoveRef{"refs/heads/main", before, rev(theirs, "HEAD")}));
  EXPECT_EQ(rev(mine, "HEAD"), rev(theirs, "HEAD"));

  auto same = pull(repo);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, OpStatus::UpToDate);

  commit(theirs, "t2.txt");
  testing::sh(theirs, {"git", "push", "-q", "origin", "main"});
  commit(mine, "m1.txt");
  auto merged = pull(repo);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->status, OpStatus::Done);
  EXPECT_EQ(rev(mine, "HEAD^2"), rev(theirs, "HEAD"));
  EXPECT_TRUE(fs::exists(mine / "t2.txt"));
  EXPECT_FALSE(fs::exists(mine / ".git/corvalent/pending-op.json"));
  EXPECT_EQ(undo::list(repo).size(), 2u);
}

TEST_F(PullTest, UnbornBranchPullsWithoutRecord) {
  fs::path fresh = work.path() / "fresh";
  fs::create_directories(fresh);
  testing::sh(fresh, {"git", "init", "-q", "-b", "main"});
  testing::sh(fresh, {"git", "remote", "add", "origin", remote.str()});
  testing::sh(fresh, {"git", "config", "branch.main.remote", "origin"});
  testing::sh(fresh, {"git", "config", "branch.main.merge", "refs/heads/main"});
  repo::Repo repo{fresh.string(), fresh.string() + "/.git"};
  auto res = pull(repo);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_FALSE(res->undo);
  EXPECT_EQ(rev(fresh, "HEAD"), rev(mine, "HEAD"));
  EXPECT_FALSE(fs::exists(fresh / ".git/corvalent/pending-op.json"));
  EXPECT_TRUE(undo::list(repo).empty());
}

TEST_F(PullTest, DetachedHeadFailsAndLeavesNoRecord) {
  repo::Repo repo{mine.string(), mine.string() + "/.git"};
  testing::sh(mine, {"git", "checkout", "-q", "--detach"});
  auto res = pull(repo);
  ASSERT_FALSE(res);
  EXPECT_FALSE(fs::exists(mine / ".git/corvalent/pending-op.json"));
}

TEST_F(OpsTest, RebaseStateFromFilesTable) {
  r.commit("base", {{"a.txt", "a\n"}});
  std::string deep = r.commit("deep", {{"b.txt", "b\n"}});
  r.commit("middle", {{"c.txt", "c\n"}});
  r.commit("tip", {{"d.txt", "d\n"}});
  fs::path dir = r.path() / ".git/rebase-merge";

  // A plain file of that name is no rebase.
  r.write(".git/rebase-merge", "x");
  EXPECT_FALSE(kind(repo));
  EXPECT_FALSE(state(repo));
  fs::remove(dir);

  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::uint32_t> step, total;
    std::string ours, theirs;
    StopReason reason;
    std::optional<std::string> message;
  };
  std::vector<Case> cases = {
      {{{"msgnum", "3\n"}, {"end", "+7"}, {"onto", deep}, {"head-name", "refs/heads/topic"}},
       3,
       7,
       deep.substr(0, 7) + " deep",
       "topic",
       StopReason::Other,
       std::nullopt},
      {{{"msgnum", "x"}, {"end", "99999999999"}, {"head-name", "short"}, {"message", " \n"}},
       std::nullopt,
       std::nullopt,
       "the new base",
       "short",
       StopReason::Other,
       std::nullopt},
      {{{"onto", ""}, {"amend", ""}, {"message", "  new words \n"}, {"head-name", "refs/heads/x"}},
       std::nullopt,
       std::nullopt,
       "the new base",
       "x",
       StopReason::Edit,
       "new words"},
      {{{"onto", "main"}, {"stopped-sha", deep}},
       std::nullopt,
       std::nullopt,
       "main",
       deep.substr(0, 7) + " deep",
       StopReason::Other,
       std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, body] : c.files) r.write(".git/rebase-merge/" + name, body);
    auto s = state(repo);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, OpKind::Rebase);
    EXPECT_EQ(s->step, c.step);
    EXPECT_EQ(s->total, c.total);
    EXPECT_EQ(s->ours, c.ours);
    EXPECT_EQ(s->theirs, c.theirs);
    EXPECT_EQ(s->reason, c.reason);
    EXPECT_EQ(s->message, c.message);
  }
  fs::remove_all(dir);

  // The apply backend's numbers come from next and last.
  fs::create_directories(r.path() / ".git/rebase-apply");
  r.write(".git/rebase-apply/next", "2");
  r.write(".git/rebase-apply/last", "5");
  auto s = state(repo);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->step, 2u);
  EXPECT_EQ(s->total, 5u);
}

TEST_F(OpsTest, DescribeAndMessageCleaning) {
  r.commit("base", {{"a.txt", "a\n"}});
  std::string two_below = r.commit("two below", {{"b.txt", "b\n"}});
  r.commit("one below", {{"c.txt", "c\n"}});
  r.commit("tip", {{"d.txt", "d\n"}});
  EXPECT_EQ(describe(repo.path, "HEAD"), "main");
  EXPECT_EQ(describe(repo.path, two_below), two_below.substr(0, 7) + " two below");
  EXPECT_EQ(describe(repo.path, "no-such-revision"), "no-such");

  EXPECT_EQ(merge_message("Merge x\r\n\r\n# Conflicts:\n#\ta.txt\n  # kept\nbody\n"),
            "Merge x\n\n  # kept\nbody");
  EXPECT_EQ(merge_message("# only\n#comments\n"), "");
  EXPECT_EQ(parse_u32("+42"), 42u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "++1", "-1", "4294967296", "1 ", "0x1"}) {
    EXPECT_FALSE(parse_u32(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvalent::ops
