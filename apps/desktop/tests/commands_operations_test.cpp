// ctest-label: git
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "calls.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/repo.hpp"
#include "raw_db.hpp"
#include "repo_commands.hpp"

namespace corvalent {
namespace {

using commands::Json;
using testing::call;
using testing::TestRepo;

// Drives merge, rebase, cherry-pick, revert and pull through the command layer against a real git
// repository, starting from one base commit. A test checks the reply, the files and commits git
// left, and whether the cached history was dropped. For the last, it calls cached() before a
// command and passes the result to dropped() after it. refused() covers calls that must fail with
// an error record, and diverge() sets up the conflicts that make an operation stop.
class Operations : public testing::RepoCommands {
 protected:
  void SetUp() override {
    RepoCommands::SetUp();
    r_.commit("base", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  }

  // The error record's message (its code checked as `invalid` unless told).
  std::string refused(const std::string& name, Json args, const std::string& code = "invalid") {
    // Works for replies that are error records. Arguments that can't be decoded are answered with
    // a bare string, so tests of those call run() and look at the reply themselves.
    auto out = run(name, std::move(args));
    EXPECT_FALSE(out.ok) << name << ": " << out.json;
    EXPECT_EQ(out.value.value("code", ""), code) << out.json;
    return out.value.value("message", "");
  }

  // Loads the history into the cache and returns it, so that a later
  // comparison tells whether a command dropped it.
  const log::Log* cached() {
    auto repo = state_->repo(r_.str());
    EXPECT_TRUE(repo.has_value());
    auto l = state_->log(*repo, r_.str());
    EXPECT_TRUE(l.has_value());
    // Holding the log keeps its address in use. Without this, a log loaded after a drop could land
    // at the same address and dropped() would see no change.
    held_ = *l;
    return held_.get();
  }
  // Compares addresses, not contents: the state hands out the same log until a command drops it.
  // Asking loads the history again if it was dropped, so the next check needs a new cached()
  // first. A log that can't be loaded counts as not dropped.
  bool dropped(const log::Log* before) {
    auto repo = state_->repo(r_.str());
    auto l = state_->log(*repo, r_.str());
    return l && l->get() != before;
  }

  // main and "side" both change the lines of the given files.
  void diverge(const std::vector<std::string>& files) {
    // The branch is made before either change, so both sides start from the same commit and
    // replace the same single line in each file. It ends on main, where "ours" is main's text and
    // a merge of side must stop.
    r_.git({"checkout", "-q", "-b", "side"});
    std::vector<std::pair<std::string, std::string>> theirs, ours;
    for (const auto& f : files) {
      theirs.push_back({f, "theirs\n"});
      ours.push_back({f, "ours\n"});
    }
    r_.commit("side change", theirs);
    r_.git({"checkout", "-q", "main"});
    r_.commit("main change", ours);
  }

  std::shared_ptr<const log::Log> held_;
};

TEST_F(Operations, MergeStopsOnConflictsThenResolvesAndContinues) {
  diverge({"a.txt", "b.txt"});
  EXPECT_EQ(ok("op_state"), nullptr);

  // A merge that stops has to drop the history too, not just one that completes.
  auto* before = cached();
  auto stopped = ok("merge", Json{{"rev", "side"}, {"noFf", false}});
  EXPECT_EQ(stopped["status"], "stopped");
  // There is no Undo entry while the merge is stopped. It comes with the reply of the op_continue
  // that finishes it.
  EXPECT_EQ(stopped["undo"], nullptr);
  ASSERT_TRUE(stopped["state"].is_object()) << stopped;
  EXPECT_EQ(stopped["state"]["kind"], "merge");
  EXPECT_EQ(stopped["state"]["conflicts"], Json::array({"a.txt", "b.txt"}));
  EXPECT_TRUE(dropped(before));
  EXPECT_EQ(ok("op_state"), stopped["state"]);

  // The count follows the files still in conflict: 2 here, then 1 with the singular wording once
  // a.txt is resolved.
  EXPECT_EQ(refused("op_continue", Json::object()), "Resolve 2 conflicted files first.");
  EXPECT_EQ(refused("op_skip", Json::object()), "A merge can't skip; abort it instead.");
  EXPECT_EQ(refused("merge", Json{{"rev", "side"}, {"noFf", true}}),
            "Finish or abort a merge first.");

  // Reading and resolving conflicts leaves the history in place.
  before = cached();
  auto file = ok("conflict_file", Json{{"path", "a.txt"}});
  EXPECT_EQ(file["path"], "a.txt");
  EXPECT_EQ(file["conflicts"], 1);
  // The file has one conflict but two choices are given. A count that doesn't match is taken as a
  // sign that the file changed, and the file keeps its markers.
  EXPECT_EQ(refused("resolve_conflict",
                    Json{{"path", "a.txt"}, {"choices", Json::array({"ours", "theirs"})}}),
            "The file changed since you opened it. Open it again.");
  EXPECT_NE(r_.read("a.txt").find("<<<<<<< "), std::string::npos);
  EXPECT_EQ(ok("resolve_conflict", Json{{"path", "a.txt"}, {"choices", Json::array({"theirs"})}}),
            nullptr);
  EXPECT_EQ(r_.read("a.txt"), "theirs\n");
  // Resolving took a.txt off the list of conflicted files, so it can't be opened as a conflict
  // again.
  EXPECT_EQ(refused("conflict_file", Json{{"path", "a.txt"}}), "a.txt isn't conflicted.");
  EXPECT_EQ(refused("op_continue", Json{{"message", nullptr}}), "Resolve 1 conflicted file first.");
  before = cached();  // the refused continue dropped it too

  EXPECT_EQ(refused("mark_resolved", Json{{"path", "b.txt"}}),
            "b.txt still has conflict markers. Remove them, then mark it resolved.");
  // Text that is neither side's is accepted. What matters to mark_resolved is that the markers are
  // gone.
  r_.write("b.txt", "by hand\n");
  EXPECT_EQ(ok("mark_resolved", Json{{"path", "b.txt"}}), nullptr);
  // Compared with the log cached after the refused continue, so this covers both the refused and
  // the accepted mark_resolved.
  EXPECT_FALSE(dropped(before));

  before = cached();
  auto done = ok("op_continue", Json{{"message", "Joined side"}});
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(done["state"], nullptr);
  ASSERT_TRUE(done["undo"].is_object()) << done;
  // The label names the branch merged, while the message given to op_continue becomes the commit's
  // subject.
  EXPECT_EQ(done["undo"]["label"], "Merge side");
  EXPECT_TRUE(dropped(before));
  // The format prints the subject, a newline and the parent ids. "Joined side" and its newline are
  // 12 characters, so the cut leaves out the ids, which can't be written down here.
  EXPECT_EQ(r_.git({"log", "-1", "--format=%s%n%P"}).substr(0, 12), "Joined side\n");
  EXPECT_EQ(ok("op_state"), nullptr);
}

// The program that started an interactive rebase was killed while a
// commit-msg hook held git's reword step; git goes on. Another run of the
// program sees the step running and offers nothing that would race it; once
// git is done, the page is shown what git left: the reword made, its Undo
// entry, and none of the program's plan files.
TEST_F(Operations, ARebaseStepLeftRunningByAKilledProgramIsShownAsRunningUntilGitEnds) {
  namespace fs = std::filesystem;
  // The hook and the test signal each other with two files in this folder: "started" says that git
  // has reached the hook, "go" lets it leave.
  testing::TempDir marks;
  const std::string m = marks.path().string();
  // HEAD~2 will be "Change A", so the plan made below has two items, B and then C, and the reword
  // falls on B.
  r_.commit("Change A", {{"a.txt", "A\n"}});
  r_.commit("Change B", {{"b.txt", "B\n"}});
  r_.commit("Change C", {{"c.txt", "C\n"}});
  testing::write_script(
      r_.path() / ".git/hooks/commit-msg",
      "#!/bin/sh\n: > '" + m + "/started'\nwhile [ ! -e '" + m + "/go' ]; do sleep 0.05; done\n");

  // A stand-in for the program, started before any call of this one.
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  // The child leaves through _exit on each path, so it runs neither the test framework's exit work
  // nor destructors of objects copied from the parent, such as the one that owns the marks folder.
  // If it fails early, "started" never appears and the wait below reports it.
  if (program == 0) {
    auto repo = repo::open(r_.str());
    if (!repo) ::_exit(1);
    auto items = ops::rebase_plan(*repo, "HEAD~2");
    if (!items || items->size() != 2) ::_exit(1);
    (*items)[0].action = ops::TodoAction::Reword;
    (*items)[0].message = "Change B, reworded";
    (void)ops::rebase_interactive(*repo, "HEAD~2", *items);
    ::_exit(0);
  }
  // Killing before the hook runs could end the program before git has begun the step. Once the
  // file exists, git is known to be waiting inside it.
  ASSERT_TRUE(testing::wait_until("git held by the hook",
                                  [&] { return fs::exists(marks.path() / "started"); }));
  ::kill(program, SIGKILL);
  // Reaps the child, so it is gone for certain before the first command. The signal went to that
  // one process, not to the git it had started.
  int status = 0;
  ::waitpid(program, &status, 0);

  // This process didn't start the rebase, so it can't know of it from its own memory.
  auto st = ok("op_state");
  ASSERT_TRUE(st.is_object()) << st;
  EXPECT_EQ(st["kind"], "rebase");
  EXPECT_EQ(st["running"], true);
  // Continue, skip and abort would each act on a repository that git is still changing, so they
  // share one refusal.
  const std::string wait = "git is still running a step of a rebase. Wait until it ends.";
  EXPECT_EQ(refused("op_continue", Json{{"message", nullptr}}), wait);
  EXPECT_EQ(refused("op_skip", Json::object()), wait);
  EXPECT_EQ(refused("op_abort", Json::object()), wait);
  EXPECT_EQ(ok("undo_list"), Json::array());

  // Ends the hook's loop. With no program left to drive it, git makes the reworded commit and then
  // picks "Change C" by itself.
  testing::write_file(marks.path() / "go", "");
  // git removes its rebase folder a moment before its process ends; the
  // state read once it has ended settles the rebase and records its Undo.
  Json seen, undo;
  ASSERT_TRUE(testing::wait_until(
      "the rebase to end and be settled",
      [&] {
        // Read in this order because op_state is the call that settles the rebase, and the entry
        // it records is then seen by undo_list in the same round. Waiting for a null state alone
        // could stop before the entry exists.
        seen = ok("op_state");
        undo = ok("undo_list");
        return seen.is_null() && !undo.empty();
      },
      [&] { return seen.dump() + " " + undo.dump(); }));
  EXPECT_EQ(r_.git({"log", "--format=%s", "-3"}), "Change C\nChange B, reworded\nChange A\n");
  // Polling op_state many times must still leave a single entry.
  ASSERT_EQ(undo.size(), 1u) << undo;
  EXPECT_EQ(undo[0]["label"], "Interactive rebase");
  for (const char* name : {"rebase-msg-1.txt", "rebase-todo", "pending-op.json"})
    EXPECT_FALSE(fs::exists(r_.path() / ".git/corvalent" / name)) << name;
}

TEST_F(Operations, ResolveWholeFileAndAbort) {
  diverge({"a.txt"});
  ok("merge", Json{{"rev", "side"}, {"noFf", false}});
  EXPECT_EQ(ok("resolve_file", Json{{"path", "a.txt"}, {"take", "ours"}}), nullptr);
  EXPECT_EQ(r_.read("a.txt"), "ours\n");
  // The first call settled the file, so a second one can't switch it to the other side.
  EXPECT_EQ(refused("resolve_file", Json{{"path", "a.txt"}, {"take", "theirs"}}),
            "a.txt isn't conflicted.");

  // The conflict is resolved but nothing is committed, so the merge is still in progress and there
  // is something to abort.
  auto* before = cached();
  EXPECT_EQ(ok("op_abort"), nullptr);
  EXPECT_TRUE(dropped(before));
  EXPECT_EQ(ok("op_state"), nullptr);
  EXPECT_EQ(r_.git({"status", "--porcelain"}), "");
  // Nothing in progress: still null.
  EXPECT_EQ(ok("op_abort"), nullptr);
}

TEST_F(Operations, MergeDuringRebaseIsRefusedAndStillDropsTheHistory) {
  diverge({"a.txt"});
  // Replays "main change" on top of side, where the same line of a.txt differs, so it stops at its
  // only commit.
  auto rebase = ok("rebase_onto", Json{{"onto", "side"}});
  EXPECT_EQ(rebase["status"], "stopped");
  EXPECT_EQ(rebase["state"]["kind"], "rebase");

  auto* before = cached();
  EXPECT_EQ(refused("merge", Json{{"rev", "side"}, {"noFf", false}}),
            "Finish or abort a rebase first.");
  // Unlike a refused resolve_conflict or mark_resolved, a refused merge drops the history, as the
  // refused op_continue does in the merge test.
  EXPECT_TRUE(dropped(before));

  // A rebase may skip the stopped commit; it then completes.
  auto skipped = ok("op_skip");
  EXPECT_EQ(skipped["status"], "done");
  // The skipped commit was the only one to replay, so main ends up with side's content.
  EXPECT_EQ(r_.read("a.txt"), "theirs\n");
}

TEST_F(Operations, CherryPickRevertAndFastForward) {
  r_.git({"checkout", "-q", "-b", "side"});
  auto picked = r_.commit("add c", {{"c.txt", "c\n"}});
  r_.git({"checkout", "-q", "main"});
  // Gives main a commit that side lacks, so the two have truly diverged when side is merged.
  r_.commit("main moves on", {{"m.txt", "m\n"}});

  struct Case {
    std::string command;
    Json args;
    std::string label;
  };
  // The order matters. The pick brings c.txt to main, the revert needs it there to take it out,
  // and the merge then joins side for real, since a pick copies a commit without making side an
  // ancestor.
  const std::vector<Case> cases = {
      {"cherry_pick", Json{{"oid", picked}}, "Cherry-pick " + picked.substr(0, 7)},
      {"revert", Json{{"oid", picked}}, "Revert " + picked.substr(0, 7)},
      {"merge", Json{{"rev", "side"}, {"noFf", true}}, "Merge side"},
  };
  for (const auto& c : cases) {
    // Taken anew for each command, since the one before it dropped the history.
    auto* before = cached();
    auto out = ok(c.command, c.args);
    EXPECT_EQ(out["status"], "done") << c.command << out;
    EXPECT_EQ(out["state"], nullptr) << c.command;
    ASSERT_TRUE(out["undo"].is_object()) << c.command << out;
    EXPECT_EQ(out["undo"]["label"], c.label) << c.command;
    EXPECT_TRUE(dropped(before)) << c.command;
  }
  // Side became an ancestor of main with the merge above, so there is nothing left to do, and that
  // is a success with its own status.
  EXPECT_EQ(ok("merge", Json{{"rev", "side"}, {"noFf", false}})["status"], "upToDate");
  // The message is git's own, so the test asks only that there is one.
  EXPECT_NE(refused("cherry_pick", Json{{"oid", "no-such-commit"}}, "git"), "");
}

TEST_F(Operations, ArgumentsAndRepositoryAreCheckedBeforeTheService) {
  // `noFf` is required: the frame rejects the call with its text.
  auto missing = run("merge", Json{{"rev", "main"}});
  EXPECT_TRUE(missing.handled);
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value.is_string()) << missing.json;
  EXPECT_NE(missing.json.find("noFf"), std::string::npos);

  // "mine" is no known side, so the call fails while its arguments are decoded. A bare string
  // shows this: had the command run, it would have answered with a record about a.txt not being
  // conflicted.
  auto bad_take = run("resolve_file", Json{{"path", "a.txt"}, {"take", "mine"}});
  EXPECT_FALSE(bad_take.ok);
  EXPECT_TRUE(bad_take.value.is_string()) << bad_take.json;

  testing::TempDir plain;
  // Uses call() to name another repository. Here the arguments are fine and the folder is at
  // fault, so the error is a record with a code.
  auto out = call(app_, "op_state", Json{{"repo", plain.str()}});
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.value.is_object()) << out.json;
  EXPECT_EQ(out.value["code"], "notARepo") << out.json;
}

TEST_F(Operations, InteractiveRebasePlanAndItsChecks) {
  auto second = r_.commit("second", {{"a.txt", "2\n"}});
  auto third = r_.commit("third", {{"b.txt", "3\n"}});
  // The base itself is left out and the oldest commit comes first: base, second, third with HEAD~2
  // gives second and third. With --root the first commit is included, which makes 3.
  auto plan = ok("rebase_plan", Json{{"base", "HEAD~2"}});
  ASSERT_EQ(plan.size(), 2u) << plan;
  EXPECT_EQ(plan[0]["oid"], second);
  EXPECT_EQ(plan[1]["oid"], third);
  EXPECT_EQ(plan[0]["action"], "pick");
  EXPECT_EQ(ok("rebase_plan", Json{{"base", "--root"}}).size(), 3u);

  auto* before = cached();
  // The items must cover the commits of the plan. One left out is taken for a changed branch and
  // is not a way to drop a commit.
  EXPECT_EQ(
      refused("rebase_interactive", Json{{"base", "HEAD~2"}, {"items", Json::array({plan[1]})}}),
      "The branch changed since the plan was made. Open the rebase again.");
  EXPECT_TRUE(dropped(before));

  // The two commits touch different files, so swapping them causes no conflict. git log prints the
  // newest first, so "second" now heads the list.
  auto reordered = Json::array({plan[1], plan[0]});
  auto out = ok("rebase_interactive", Json{{"base", "HEAD~2"}, {"items", reordered}});
  EXPECT_EQ(out["status"], "done") << out;
  EXPECT_EQ(out["undo"]["label"], "Interactive rebase");
  EXPECT_EQ(r_.git({"log", "--format=%s", "-3"}), "second\nthird\nbase\n");
}

TEST_F(Operations, PullIntoARepositoryWithoutCommits) {
  TestRepo empty;
  // There is no commit to set an upstream from, so the branch's remote and merge settings are
  // written by hand.
  empty.git({"remote", "add", "origin", r_.str()});
  empty.git({"config", "branch.main.remote", "origin"});
  empty.git({"config", "branch.main.merge", "refs/heads/main"});
  auto out = call(app_, "pull", Json{{"repo", empty.str()}});
  ASSERT_TRUE(out.ok) << out.json;
  // The one commit counted is the base commit of r_. A first pull carries no Undo entry.
  EXPECT_EQ(out.json, R"({"status":"done","state":null,"undo":null,"commits":1})");
  EXPECT_EQ(empty.read("a.txt"), "a\n");
}

}  // namespace
}  // namespace corvalent
