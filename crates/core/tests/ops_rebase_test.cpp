// ctest-label: git
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "corvalent/ops.hpp"
#include "corvalent/undo.hpp"
#include "test_repo.hpp"

namespace corvalent::ops {
namespace {

namespace fs = std::filesystem;
using testing::sh;
using testing::TempDir;
using Lines = std::vector<std::string>;

std::string chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A repository whose path holds a space, quotes and a dollar sign, with a
// base commit and five commits A to E above it, each adding its own file.
class InteractiveTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp.path() / "it's a \"$HOME\" dir";
  repo::Repo repo;
  std::string base;
  std::map<std::string, std::string> ids;  // subject -> id
  int tick = 0;

  void SetUp() override {
    testing::isolate_git();
    fs::create_directories(dir);
    git({"init", "-q", "-b", "main"});
    repo = {dir.string(), dir.string() + "/.git"};
    base = commit("base");
    for (const char* s : {"A", "B", "C", "D", "E"}) ids[s] = commit(s);
  }

  std::string git(const Lines& args) {
    Lines argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return sh(dir, argv);
  }
  std::string commit(const std::string& subject) {
    std::ofstream(dir / (subject + ".txt")) << subject << "\n";
    git({"add", "-A"});
    std::string date = std::to_string(1700000000 + 60 * ++tick) + " +0000";
    setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
    setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
    git({"commit", "-q", "-m", subject});
    return chomp(git({"rev-parse", "HEAD"}));
  }
  Lines subjects(const std::string& range) {
    Lines out;
    std::string log = git({"log", "--reverse", "--format=%s", range});
    for (auto line : text_lines(log)) out.push_back(line);
    return out;
  }
  static Lines text_lines(const std::string& s) {
    Lines out;
    std::size_t pos = 0;
    while (pos < s.size()) {
      auto nl = s.find('\n', pos);
      if (nl == std::string::npos) nl = s.size();
      out.push_back(s.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }
  TodoItem item(TodoAction a, const std::string& subject,
                std::optional<std::string> message = std::nullopt) {
    return TodoItem{a, ids.at(subject), "", subject, std::move(message)};
  }
  bool pending_exists() { return fs::exists(dir / ".git/corvalent/pending-op.json"); }
};

TEST_F(InteractiveTest, PlanListsOldestFirst) {
  auto plan = rebase_plan(repo, base);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->size(), 5u);
  const TodoItem& first = plan->front();
  EXPECT_EQ(first.action, TodoAction::Pick);
  EXPECT_EQ(first.oid, ids["A"]);
  EXPECT_EQ(first.short_id, ids["A"].substr(0, first.short_id.size()));
  EXPECT_GE(first.short_id.size(), 7u);
  EXPECT_EQ(first.summary, "A");
  EXPECT_FALSE(first.message);
  EXPECT_EQ(plan->back().summary, "E");

  auto root = rebase_plan(repo, "--root");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->size(), 6u);
  EXPECT_EQ(root->front().oid, base);

  auto empty = rebase_plan(repo, "HEAD");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(InteractiveTest, PlansRewriteHistory) {
  using A = TodoAction;
  struct Case {
    const char* name;
    std::vector<std::tuple<A, std::string, std::optional<std::string>>> items;
    Lines subjects;
    std::optional<std::string> second_message;  // full message of the second commit
    Lines absent;
  };
  std::vector<Case> cases = {
      {"reorder",
       {{A::Pick, "C", {}},
        {A::Pick, "A", {}},
        {A::Pick, "B", {}},
        {A::Pick, "E", {}},
        {A::Pick, "D", {}}},
       {"C", "A", "B", "E", "D"},
       {},
       {}},
      {"drop",
       {{A::Pick, "A", {}},
        {A::Drop, "B", {}},
        {A::Pick, "C", {}},
        {A::Pick, "D", {}},
        {A::Drop, "E", {}}},
       {"A", "C", "D"},
       {},
       {"B.txt", "E.txt"}},
      {"reword, squash with a message, fixup",
       {{A::Pick, "A", {}},
        {A::Reword, "B", "New B"},
        {A::Squash, "C", "  B and C\n\nbody  "},
        {A::Fixup, "D", {}},
        {A::Pick, "E", {}}},
       {"A", "B and C", "E"},
       "B and C\n\nbody",
       {}},
      {"reword then drop",
       {{A::Pick, "A", {}},
        {A::Reword, "B", "Better B"},
        {A::Drop, "C", {}},
        {A::Pick, "D", {}},
        {A::Pick, "E", {}}},
       {"A", "Better B", "D", "E"},
       "Better B",
       {"C.txt"}},
      {"squash without a message keeps git's combined message",
       {{A::Pick, "A", {}},
        {A::Squash, "B", {}},
        {A::Reword, "C", " "},
        {A::Fixup, "D", {}},
        {A::Pick, "E", {}}},
       {"A", "C", "E"},
       "C",
       {}},
  };
  std::string old_tip = chomp(git({"rev-parse", "HEAD"}));
  for (const auto& c : cases) {
    git({"reset", "-q", "--hard", old_tip});
    std::vector<TodoItem> items;
    for (const auto& [a, s, m] : c.items) items.push_back(item(a, s, m));
    auto res = rebase_interactive(repo, base, items);
    ASSERT_TRUE(res) << c.name << ": " << res.error().message();
    EXPECT_EQ(res->status, OpStatus::Done) << c.name;
    ASSERT_TRUE(res->undo) << c.name;
    EXPECT_EQ(res->undo->label, "Interactive rebase");
    EXPECT_EQ(subjects(base + "..HEAD"), c.subjects) << c.name;
    if (c.second_message) {
      EXPECT_EQ(
          chomp(git({"log", "-1", "--format=%B", "HEAD~" + std::to_string(c.subjects.size() - 2)})),
          *c.second_message)
          << c.name;
    }
    for (const auto& gone : c.absent) EXPECT_FALSE(fs::exists(dir / gone)) << c.name << gone;
    EXPECT_FALSE(pending_exists());
    EXPECT_FALSE(kind(repo));
  }
  // A squash without a message keeps both messages, as git combines them.
  git({"reset", "-q", "--hard", old_tip});
  ASSERT_TRUE(rebase_interactive(repo, base,
                                 {item(A::Pick, "A"), item(A::Squash, "B"), item(A::Pick, "C"),
                                  item(A::Pick, "D"), item(A::Pick, "E")}));
  EXPECT_EQ(chomp(git({"log", "-1", "--format=%B", "HEAD~3"})), "A\n\nB");
}

TEST_F(InteractiveTest, EditStopsThenContinuesAndUndoRestores) {
  std::string old_tip = chomp(git({"rev-parse", "HEAD"}));
  auto res =
      rebase_interactive(repo, base,
                         {item(TodoAction::Pick, "A"), item(TodoAction::Edit, "B", "ignored"),
                          item(TodoAction::Pick, "C"), item(TodoAction::Reword, "D", "D2"),
                          item(TodoAction::Pick, "E")});
  ASSERT_TRUE(res) << res.error().message();
  ASSERT_EQ(res->status, OpStatus::Stopped);
  EXPECT_EQ(res->state->kind, OpKind::Rebase);
  EXPECT_EQ(res->state->reason, StopReason::Edit);
  EXPECT_EQ(res->state->stopped_at, ids["B"]);
  EXPECT_TRUE(pending_exists());

  // Work at the stop, then continue from a fresh handle.
  std::ofstream(dir / "extra.txt") << "extra\n";
  git({"add", "extra.txt"});
  git({"commit", "-q", "--amend", "--no-edit"});
  repo::Repo again{dir.string(), dir.string() + "/.git"};
  auto done = cont(again, std::nullopt);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->status, OpStatus::Done);
  EXPECT_EQ(subjects(base + "..HEAD"), (Lines{"A", "B", "C", "D2", "E"}));
  EXPECT_EQ(chomp(git({"show", "--format=", "--name-only", "HEAD~3"})), "B.txt\nextra.txt");

  ASSERT_TRUE(done->undo);
  ASSERT_TRUE(undo::undo(repo, done->undo->id));
  EXPECT_EQ(chomp(git({"rev-parse", "HEAD"})), old_tip);
}

TEST_F(InteractiveTest, RefusalsStartNothing) {
  using A = TodoAction;
  struct Case {
    const char* name;
    std::vector<TodoItem> items;
    std::string text;
  };
  const std::string first =
      "The first commit can't be squashed or fixed up: there's nothing above it to join.";
  const std::string changed = "The branch changed since the plan was made. Open the rebase again.";
  TodoItem stranger{A::Pick, base, "", "base", std::nullopt};
  std::vector<Case> cases = {
      {"leading squash",
       {item(A::Squash, "A"), item(A::Pick, "B"), item(A::Pick, "C"), item(A::Pick, "D"),
        item(A::Pick, "E")},
       first},
      {"fixup after drops only",
       {item(A::Drop, "A"), item(A::Fixup, "B"), item(A::Pick, "C"), item(A::Pick, "D"),
        item(A::Pick, "E")},
       first},
      {"a commit left out",
       {item(A::Pick, "A"), item(A::Pick, "B"), item(A::Pick, "C"), item(A::Pick, "D")},
       changed},
      {"an extra commit",
       {item(A::Pick, "A"), item(A::Pick, "B"), item(A::Pick, "C"), item(A::Pick, "D"),
        item(A::Pick, "E"), stranger},
       changed},
      {"a commit twice",
       {item(A::Pick, "A"), item(A::Pick, "B"), item(A::Pick, "C"), item(A::Pick, "D"),
        item(A::Pick, "D")},
       changed},
  };
  std::string tip = chomp(git({"rev-parse", "HEAD"}));
  for (const auto& c : cases) {
    auto res = rebase_interactive(repo, base, c.items);
    ASSERT_FALSE(res) << c.name;
    EXPECT_TRUE(res.error().is<error::Invalid>()) << c.name;
    EXPECT_EQ(res.error().message(), c.text) << c.name;
    EXPECT_FALSE(kind(repo)) << c.name;
    EXPECT_FALSE(pending_exists()) << c.name;
    EXPECT_EQ(chomp(git({"rev-parse", "HEAD"})), tip) << c.name;
  }

  // A range with a merge commit in it.
  git({"checkout", "-q", "-b", "side", base});
  commit("side");
  git({"checkout", "-q", "main"});
  git({"merge", "-q", "--no-edit", "side"});
  for (std::string b : {base, std::string("--root")}) {
    auto res = rebase_plan(repo, b);
    ASSERT_FALSE(res) << b;
    EXPECT_EQ(res.error().message(),
              "That range has merge commits, which interactive rebase would flatten. Pick a "
              "later starting point.");
  }
  EXPECT_FALSE(rebase_interactive(repo, base, {}));
}

TEST_F(InteractiveTest, RootRebaseRewordsTheFirstCommit) {
  auto plan = rebase_plan(repo, "--root");
  ASSERT_TRUE(plan);
  (*plan)[0].action = TodoAction::Reword;
  (*plan)[0].message = "The beginning";
  std::swap((*plan)[4], (*plan)[5]);
  auto res = rebase_interactive(repo, "--root", *plan);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, OpStatus::Done);
  EXPECT_EQ(subjects("HEAD"), (Lines{"The beginning", "A", "B", "C", "E", "D"}));
}

TEST_F(InteractiveTest, TodoTextGroupsMessagesAndQuotesPaths) {
  using A = TodoAction;
  auto todo =
      todo_text(repo, {item(A::Pick, "A"), item(A::Reword, "B", "M1"), item(A::Squash, "C", "M2"),
                       item(A::Fixup, "D"), item(A::Drop, "E")});
  ASSERT_TRUE(todo) << todo.error().message();
  std::string folder = dir.string() + "/.git/corvalent";
  std::string quoted = "'" + std::string(tmp.str()) + "/it'\\''s a \"$HOME\" dir/.git/corvalent/" +
                       "rebase-msg-1.txt'";
  EXPECT_EQ(*todo, "pick " + ids["A"] + "\npick " + ids["B"] + "\nsquash " + ids["C"] + "\nfixup " +
                       ids["D"] + "\ndrop " + ids["E"] +
                       "\nexec git commit --amend --allow-empty --quiet -F " + quoted + "\n");
  std::ifstream in(folder + "/rebase-msg-1.txt");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body, "M2\n");
  EXPECT_FALSE(fs::exists(folder + "/rebase-msg-2.txt"));

  EXPECT_EQ(shell_quote("a'b"), "'a'\\''b'");
  EXPECT_EQ(shell_quote(""), "''");
}

TEST_F(InteractiveTest, ConflictStopsAndSkipOrAbortWork) {
  // Reordering two commits that touch the same file conflicts.
  std::ofstream(dir / "A.txt") << "A changed\n";
  git({"commit", "-q", "-am", "F"});
  ids["F"] = chomp(git({"rev-parse", "HEAD"}));
  std::string tip = ids["F"];
  std::vector<TodoItem> items = {item(TodoAction::Pick, "F"), item(TodoAction::Pick, "A"),
                                 item(TodoAction::Pick, "B"), item(TodoAction::Pick, "C"),
                                 item(TodoAction::Pick, "D"), item(TodoAction::Pick, "E")};
  auto res = rebase_interactive(repo, base, items);
  ASSERT_TRUE(res) << res.error().message();
  ASSERT_EQ(res->status, OpStatus::Stopped);
  EXPECT_EQ(res->state->reason, StopReason::Conflicts);
  EXPECT_EQ(res->state->step, 1u);
  EXPECT_EQ(res->state->total, 6u);

  auto busy = rebase_interactive(repo, base, items);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), "Finish or abort a rebase first.");

  ASSERT_TRUE(abort(repo));
  EXPECT_EQ(chomp(git({"rev-parse", "HEAD"})), tip);
  EXPECT_FALSE(pending_exists());

  ASSERT_EQ(rebase_interactive(repo, base, items)->status, OpStatus::Stopped);
  auto skipped = skip(repo);
  ASSERT_TRUE(skipped) << skipped.error().message();
  // Skipping F leaves A, B, C, D, E: the branch is back where it was below F.
  EXPECT_EQ(skipped->status, OpStatus::Done);
  EXPECT_EQ(subjects(base + "..HEAD"), (Lines{"A", "B", "C", "D", "E"}));
}

}  // namespace
}  // namespace corvalent::ops
