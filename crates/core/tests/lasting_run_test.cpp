// ctest-label: git
// Runs that change a repository go on to git's own end when the program that
// started them is killed mid-run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "../src/ops_private.hpp"
#include "corvalent/git.hpp"
#include "corvalent/ops.hpp"
#include "corvalent/stage.hpp"
#include "corvalent/undo.hpp"
#include "corvalent/worktree.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using testing::TempDir;
using testing::TestRepo;
namespace fs = std::filesystem;

// An outer bound that only catches a hang.
std::chrono::seconds hang_bound() {
  double slow = 1;
  if (const char* s = std::getenv("CORVALENT_TEST_SLOWDOWN")) slow = std::max(1.0, std::atof(s));
  return std::chrono::seconds(static_cast<long>(120 * slow));
}

bool wait_until(const std::function<bool()>& ok) {
  auto end = std::chrono::steady_clock::now() + hang_bound();
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool alive(pid_t pid) {
  // A zombie no one has reaped yet has finished as well.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (stat.empty()) return false;
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
}

// A shell snippet that blocks until the file `go` in `marks` exists, having
// written the process id `who` (a shell expansion) to `started`.
std::string block_once(const fs::path& marks, const std::string& who) {
  std::string m = marks.string();
  return "if [ ! -e '" + m + "/started' ]; then echo " + who + " > '" + m + "/started'; " +
         "while [ ! -e '" + m + "/go' ]; do sleep 0.05; done; fi\n";
}

// Forks a stand-in for the program that does `work`, kills it with SIGKILL
// once the run blocked, lets the run go on and waits until the process
// that reported itself in `started` has ended.
void cut_off(const fs::path& marks, const std::function<void()>& work) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    work();
    ::_exit(0);
  }
  ASSERT_TRUE(wait_until([&] { return fs::exists(marks / "started"); }));
  // The file may be seen before its line is written.
  std::string pid_text;
  ASSERT_TRUE(wait_until([&] {
    pid_text = testing::trimmed(testing::read_file(marks / "started"));
    return !pid_text.empty();
  }));
  ::kill(child, SIGKILL);
  int st = 0;
  ::waitpid(child, &st, 0);
  testing::write_file(marks / "go", "");
  pid_t runner = std::stoi(pid_text);
  ASSERT_TRUE(wait_until([&] { return !alive(runner); }));
}

// Forks a stand-in for the program that does `work` and kills it with
// SIGKILL once the run blocked; the text the hook wrote to `started`.
std::string killed_once_held(const fs::path& marks, const std::function<void()>& work) {
  pid_t program = ::fork();
  if (program < 0) return "";
  if (program == 0) {
    work();
    ::_exit(0);
  }
  std::string said;
  EXPECT_TRUE(wait_until([&] {
    said = fs::exists(marks / "started") ? testing::trimmed(testing::read_file(marks / "started"))
                                         : "";
    return !said.empty();
  }));
  ::kill(program, SIGKILL);
  int st = 0;
  ::waitpid(program, &st, 0);
  return said;
}

TEST(LastingRun, RebaseFinishesEveryPickAfterTheProgramIsKilled) {
  TestRepo r;
  TempDir marks;
  r.commit("base", {{"a", "a\n"}});
  r.git({"checkout", "-q", "-b", "side"});
  r.commit("B", {{"b", "b\n"}});
  r.git({"checkout", "-q", "main"});
  for (int i = 1; i <= 4; ++i) {
    std::string n = std::to_string(i);
    r.commit("c" + n, {{"c" + n, n + "\n"}});
  }
  // Each commit's hook says something on git's error stream, as git itself
  // does before each pick: a broken pipe there would end both.
  testing::write_script(r.path() / ".git/hooks/post-commit",
                        "#!/bin/sh\n" + block_once(marks.path(), "$PPID") + "echo committed\n");

  cut_off(marks.path(), [&] { (void)git::run(r.str(), {"rebase", "side"}); });

  EXPECT_FALSE(fs::exists(r.path() / ".git/rebase-merge"));
  EXPECT_EQ(r.git({"log", "--format=%s"}), "c4\nc3\nc2\nc1\nB\nbase\n");
  EXPECT_EQ(r.git({"status", "--porcelain"}), "");
}

TEST(LastingRun, RecipeCommandRunsToItsEndAfterTheProgramIsKilled) {
  TestRepo r;
  TempDir marks;
  r.commit("base", {{"a", "a\n"}});
  const std::string m = marks.path().string();
  ::setenv("SHELL", "/bin/sh", 1);
  std::string cmd = "sh '" + m + "/step.sh'";
  testing::write_file(
      marks.path() / "step.sh",
      block_once(marks.path(), "$$") + "echo halfway\necho done > '" + m + "/finished'\n");

  worktree::SetupInputs in{r.str(), r.str(), {{}, {}, {cmd}}};
  cut_off(marks.path(), [&] { worktree::run_setup(in, [](const auto&) {}); });

  EXPECT_TRUE(fs::exists(marks.path() / "finished"));
}

// The program is killed while a pre-commit hook holds git; git goes on and
// commits. Opening the repository while git still runs leaves the record to
// a later open; the first open after git's end records the Undo entry.
TEST(LastingRun, ACommitFinishedAfterTheProgramEndedGetsItsUndoAtTheNextOpen) {
  TestRepo r;
  TempDir marks;
  const std::string base = r.commit("base", {{"a.txt", "a\n"}});
  r.write("a.txt", "changed\n");
  r.git({"add", "a.txt"});
  testing::write_script(r.path() / ".git/hooks/pre-commit",
                        "#!/bin/sh\n" + block_once(marks.path(), "$PPID"));
  const fs::path record = r.path() / ".git/corvalent/pending-commit.json";
  auto repo = testing::handle(r);

  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    (void)stage::commit(repo, "Made after the end", false);
    ::_exit(0);
  }
  ASSERT_TRUE(wait_until([&] { return fs::exists(marks.path() / "started"); }));
  std::string pid_text;
  ASSERT_TRUE(wait_until([&] {
    pid_text = testing::trimmed(testing::read_file(marks.path() / "started"));
    return !pid_text.empty();
  }));
  ::kill(program, SIGKILL);
  int st = 0;
  ::waitpid(program, &st, 0);

  // The next start opens the repository while git still waits on its hook.
  stage::settle_commit(repo);
  EXPECT_TRUE(undo::list(repo).empty());
  EXPECT_TRUE(fs::exists(record));

  testing::write_file(marks.path() / "go", "");
  const pid_t git = std::stoi(pid_text);
  ASSERT_TRUE(wait_until([&] { return !alive(git); }));
  ASSERT_EQ(r.git({"log", "-1", "--format=%s"}), "Made after the end\n");

  stage::settle_commit(repo);
  auto entries = undo::list(repo);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "Commit");
  EXPECT_FALSE(fs::exists(record));
  stage::settle_commit(repo);
  EXPECT_EQ(undo::list(repo).size(), 1u);

  // Undo takes the commit back and keeps its change staged.
  auto undone = undo::undo(repo, entries[0].id);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(testing::trimmed(r.git({"rev-parse", "HEAD"})), base);
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "a.txt\n");
}

// The same for an operation: a rebase git finishes after the program was
// killed gets its Undo at the first open after git's end.
TEST(LastingRun, ARebaseFinishedAfterTheProgramEndedGetsItsUndoAtTheNextOpen) {
  TestRepo r;
  TempDir marks;
  r.commit("base", {{"a", "a\n"}});
  r.git({"checkout", "-q", "-b", "side"});
  r.commit("B", {{"b", "b\n"}});
  r.git({"checkout", "-q", "main"});
  r.commit("c1", {{"c1", "1\n"}});
  const std::string before = r.commit("c2", {{"c2", "2\n"}});
  testing::write_script(r.path() / ".git/hooks/post-commit",
                        "#!/bin/sh\n" + block_once(marks.path(), "$PPID"));
  auto repo = testing::handle(r);

  ASSERT_FALSE(
      killed_once_held(marks.path(), [&] { (void)ops::rebase_onto(repo, "side"); }).empty());

  ops::settle_pending(repo);  // git is still rebasing
  EXPECT_TRUE(undo::list(repo).empty());

  testing::write_file(marks.path() / "go", "");
  // The hook's git is one pick; the rebase goes on after it.
  ASSERT_TRUE(wait_until([&] { return !fs::exists(r.path() / ".git/rebase-merge"); }));
  ASSERT_TRUE(wait_until([&] { return !fs::exists(r.path() / ".git/index.lock"); }));
  ASSERT_EQ(r.git({"log", "--format=%s"}), "c2\nc1\nB\nbase\n");

  ops::settle_pending(repo);
  auto entries = undo::list(repo);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "Rebase onto side");
  ASSERT_TRUE(undo::undo(repo, entries[0].id));
  EXPECT_EQ(testing::trimmed(r.git({"rev-parse", "HEAD"})), before);
}

// base, A, "Change B", C; an interactive rebase from A rewords "Change B"
// while its commit-msg hook holds git until the test lets it go. The hook
// reports its session: the lasting run's own, which git and its steps share.
struct RewordCutOff {
  TestRepo r;
  TempDir marks;
  std::string before;
  repo::Repo repo;
  RewordCutOff() {
    r.commit("base", {{"base.txt", "base\n"}});
    r.commit("A", {{"a.txt", "a\n"}});
    r.commit("Change B", {{"b.txt", "b\n"}});
    before = r.commit("C", {{"c.txt", "c\n"}});
    testing::write_script(
        r.path() / ".git/hooks/commit-msg",
        "#!/bin/sh\n" + block_once(marks.path(), "$(cut -d' ' -f6 /proc/$$/stat)"));
    repo = testing::handle(r);
  }
  fs::path plan() const { return r.path() / ".git/corvalent"; }
  // Starts the rebase in a stand-in for the program and kills the program once
  // git waits on the hook; returns the session of the git run that goes on.
  pid_t start_and_kill() {
    auto items = ops::rebase_plan(repo, "HEAD~2");
    EXPECT_TRUE(items && items->size() == 2u);
    if (!items || items->size() != 2u) return -1;
    (*items)[0].action = ops::TodoAction::Reword;
    (*items)[0].message = "Change B, reworded";
    std::string session = killed_once_held(
        marks.path(), [&] { (void)ops::rebase_interactive(repo, "HEAD~2", *items); });
    return session.empty() ? -1 : std::stoi(session);
  }
  std::string subjects() { return r.git({"log", "--format=%s"}); }
};

// While the git run of a cut-off program goes on, the state says so and
// continue, skip and abort leave it alone; once git ends, its end is what
// counts, and the program's plan files are gone.
TEST(LastingRun, AnInteractiveRebaseLeftRunningIsNotRacedAndEndsWithItsReword) {
  RewordCutOff f;
  ASSERT_GT(f.start_and_kill(), 0);

  auto st = ops::state(f.repo);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, ops::OpKind::Rebase);
  EXPECT_TRUE(st->running);
  const std::string refusal = "git is still running a step of a rebase. Wait until it ends.";
  auto cont = ops::cont(f.repo, std::nullopt);
  ASSERT_FALSE(cont);
  EXPECT_EQ(cont.error().message(), refusal);
  auto skip = ops::skip(f.repo);
  ASSERT_FALSE(skip);
  EXPECT_EQ(skip.error().message(), refusal);
  auto abort = ops::abort(f.repo);
  ASSERT_FALSE(abort);
  EXPECT_EQ(abort.error().message(), refusal);
  ops::settle_pending(f.repo);
  EXPECT_TRUE(undo::list(f.repo).empty());
  EXPECT_TRUE(fs::exists(f.plan() / "rebase-msg-1.txt"));
  EXPECT_TRUE(fs::exists(f.r.path() / ".git/rebase-merge"));

  testing::write_file(f.marks.path() / "go", "");
  ASSERT_TRUE(wait_until([&] { return !ops::state(f.repo) && !ops::git_at_work(f.repo); }));
  EXPECT_EQ(f.subjects(), "C\nChange B, reworded\nA\nbase\n");

  // The next open records the Undo entry and clears the plan.
  ops::settle_pending(f.repo);
  auto entries = undo::list(f.repo);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "Interactive rebase");
  for (const char* name : {"rebase-msg-1.txt", "rebase-todo", "pending-op.json"})
    EXPECT_FALSE(fs::exists(f.plan() / name)) << name;
  ASSERT_TRUE(undo::undo(f.repo, entries[0].id));
  EXPECT_EQ(testing::trimmed(f.r.git({"rev-parse", "HEAD"})), f.before);
}

// git itself ended mid-step (its session killed): the rebase stops where git
// left it, and continuing runs the cut-off message step again instead of
// passing it by. A rebase that ends without it is never told as finished.
TEST(LastingRun, AMessageStepCutOffWithGitIsAppliedOnContinueAndNeverPassedBy) {
  for (bool skip : {false, true}) {
    RewordCutOff f;
    pid_t session = f.start_and_kill();
    ASSERT_GT(session, 0);
    ::kill(-session, SIGKILL);
    testing::write_file(f.marks.path() / "go", "");
    // A killed git may leave its index lock behind: with no git left to hold
    // it, the step is not running (git names the lock when one is tried).
    if (!fs::exists(f.r.path() / ".git/index.lock"))
      testing::write_file(f.r.path() / ".git/index.lock", "");
    ASSERT_TRUE(wait_until([&] { return !ops::git_at_work(f.repo); })) << skip;
    auto st = ops::state(f.repo);
    ASSERT_TRUE(st) << skip;
    EXPECT_FALSE(st->running) << skip;
    fs::remove(f.r.path() / ".git/index.lock");
    auto res = skip ? ops::skip(f.repo) : ops::cont(f.repo, std::nullopt);
    if (!skip) {
      ASSERT_TRUE(res) << res.error().message();
      EXPECT_EQ(res->status, ops::OpStatus::Done);
      EXPECT_EQ(f.subjects(), "C\nChange B, reworded\nA\nbase\n");
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().message(),
                "The rebase ended without applying a new message: \"Change B, reworded\". The "
                "commit keeps its old message; reword it again.");
      EXPECT_EQ(f.subjects(), "C\nChange B\nA\nbase\n");
    }
    EXPECT_FALSE(ops::state(f.repo)) << skip;
    for (const char* name : {"rebase-msg-1.txt", "rebase-todo", "pending-op.json"})
      EXPECT_FALSE(fs::exists(f.plan() / name)) << name << " " << skip;
  }
}

// A commit git refuses while the program runs leaves no record behind for
// a later open to misread.
TEST(LastingRun, ARefusedCommitLeavesNoRecord) {
  TestRepo r;
  r.commit("base", {{"a.txt", "a\n"}});
  r.write("a.txt", "changed\n");
  r.git({"add", "a.txt"});
  testing::write_script(r.path() / ".git/hooks/pre-commit", "#!/bin/sh\nexit 1\n");
  auto repo = testing::handle(r);
  EXPECT_FALSE(stage::commit(repo, "Refused", false));
  EXPECT_FALSE(fs::exists(r.path() / ".git/corvalent/pending-commit.json"));
  EXPECT_TRUE(undo::list(repo).empty());
}

// What an open does with a record whose commit git has ended, by the state
// git left.
TEST(LastingRun, AnOpenSettlesACommitRecordByWhatGitLeft) {
  struct Case {
    const char* name;
    const char* label;
    // Acts as git (and the user) did after the record was written.
    std::function<void(TestRepo&)> then;
    bool entry;        // an Undo entry is recorded
    bool record_left;  // the record stays
  };
  const Case cases[] = {
      {"the commit was made", "Commit",
       [](TestRepo& r) {
         r.commit("made", {{"b", "b\n"}});
       },
       true, false},
      {"the amend was made", "Amend commit",
       [](TestRepo& r) {
         r.git({"commit", "-q", "--amend", "-m", "amended"});
       },
       true, false},
      {"git refused it", "Commit", [](TestRepo&) {}, false, false},
      {"more commits from outside since", "Commit",
       [](TestRepo& r) {
         r.commit("made", {{"b", "b\n"}});
         r.commit("later", {{"c", "c\n"}});
       },
       false, false},
      {"made on another branch", "Commit",
       [](TestRepo& r) {
         r.git({"checkout", "-q", "-b", "other"});
         r.commit("made", {{"b", "b\n"}});
       },
       false, false},
      {"git still holds the index", "Commit",
       [](TestRepo& r) {
         r.commit("made", {{"b", "b\n"}});
         testing::write_file(r.path() / ".git/index.lock", "");
       },
       false, true},
  };
  for (const auto& c : cases) {
    TestRepo r;
    r.commit("first", {{"a", "a\n"}});
    const std::string before = r.commit("second", {{"a", "2\n"}});
    auto repo = testing::handle(r);
    const fs::path record = r.path() / ".git/corvalent/pending-commit.json";
    fs::create_directories(record.parent_path());
    testing::write_file(record, stage::pending_commit_json({c.label, before, "main"}));
    c.then(r);

    stage::settle_commit(repo);
    auto entries = undo::list(repo);
    EXPECT_EQ(entries.size(), c.entry ? 1u : 0u) << c.name;
    EXPECT_EQ(fs::exists(record), c.record_left) << c.name;
    if (c.entry && entries.size() == 1) {
      EXPECT_EQ(entries[0].label, c.label) << c.name;
      ASSERT_TRUE(undo::undo(repo, entries[0].id)) << c.name;
      EXPECT_EQ(testing::trimmed(r.git({"rev-parse", "HEAD"})), before) << c.name;
    }
  }

  // A file that is no record of ours is left alone.
  TestRepo r;
  r.commit("first", {{"a", "a\n"}});
  auto repo = testing::handle(r);
  const fs::path record = r.path() / ".git/corvalent/pending-commit.json";
  fs::create_directories(record.parent_path());
  for (const char* text : {"{ not json", R"({"label":"Commit","before":"--all","branch":"main"})",
                           R"({"label":"Reset","before":null,"branch":null})"}) {
    testing::write_file(record, text);
    stage::settle_commit(repo);
    EXPECT_EQ(testing::read_file(record), text);
    EXPECT_TRUE(undo::list(repo).empty());
  }
}

TEST(LastingRun, ChangesRepositoryNamesTheRunsThatMustFinish) {
  struct Case {
    git::Args args;
    bool lasting;
  };
  const Case cases[] = {
      {{"commit", "--file=-"}, true},
      {{"-c", "core.editor=true", "rebase", "--continue"}, true},
      {{"merge", "--no-edit", "x"}, true},
      {{"cherry-pick", "abc"}, true},
      {{"revert", "--no-edit", "abc"}, true},
      {{"pull"}, true},
      {{"stash", "push", "--include-untracked"}, true},
      {{"stash"}, true},
      {{"-c", "i18n.logOutputEncoding=UTF-8", "stash", "list"}, false},
      {{"worktree", "add", "../w"}, true},
      {{"worktree", "remove", "../w"}, true},
      {{"worktree", "list", "--porcelain"}, false},
      {{"--literal-pathspecs", "submodule", "update", "--init"}, true},
      {{"submodule", "status"}, false},
      {{"status", "--porcelain=v2"}, false},
      {{"log", "--format=%s", "commit"}, false},
      {{"fetch"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(git::changes_repository(c.args), c.lasting) << shown;
  }
}

}  // namespace
}  // namespace corvalent
