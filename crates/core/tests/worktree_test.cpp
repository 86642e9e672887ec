// ctest-label: git
#include "corvalent/worktree.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "corvalent/git.hpp"
#include "corvalent/process.hpp"
#include "test_repo.hpp"

namespace corvalent::worktree {
namespace {

namespace fs = std::filesystem;
using testing::handle;
using testing::read_file;
using testing::sh;
using testing::TempDir;
using testing::TestRepo;
using testing::trimmed;
using testing::write_file;

// Takes args by value because it puts "git" in front to build the full command line. Fixtures use
// it for commands that must run inside a linked worktree, where the index and HEAD differ from
// those of the main one.
std::string git_in(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  return trimmed(sh(dir, args));
}

// Lets a test find a row by folder instead of by git's order. Two rows with one path would fold
// into one here, the later winning, so tests check the number of rows on the vector itself.
std::map<std::string, Worktree> by_path(const std::vector<Worktree>& rows) {
  std::map<std::string, Worktree> out;
  for (const auto& r : rows) out[r.path] = r;
  return out;
}

// ---- Parsing git's list ------------------------------------------------------

TEST(WorktreeParse, PorcelainRecords) {
  std::string out;
  // Builds one record in the NUL-separated form: a NUL after each line and one more, an empty
  // line, to close the record.
  auto rec = [&](std::initializer_list<std::string> lines) {
    for (const auto& l : lines) out += l + '\0';
    out += '\0';
  };
  // No entry is open yet to own this line, so it must be dropped without creating one.
  out += std::string("HEAD ignored") + '\0';  // before any entry
  rec({"worktree /r", "HEAD aaa", "branch refs/heads/main"});
  // The text after "locked" is only a reason. The parser must take the first word as the flag and
  // not demand an exact line.
  rec({"worktree /r/w1", "HEAD bbb", "detached", "locked because I said so"});
  // A branch without the refs/heads/ prefix is kept as it stands, so "short" comes back unchanged.
  rec({"worktree /r/w2", "HEAD ccc", "branch short", "prunable gitdir file points elsewhere"});
  // When a line repeats within a record the last one wins, which is why the expected branch is y
  // and not x.
  rec({"worktree /r/w3", "bare", "branch refs/heads/x", "branch refs/heads/y"});
  // The record still open when the output ends has to be stored too, or the last worktree would
  // vanish from the list.
  out += std::string("worktree /r/w4") + '\0' + "HEAD ddd";  // no closing NUL

  auto got = parse_porcelain("/r", out);
  // After path, commit and branch, the four flags are bare, detached, locked and prunable, in that
  // order.
  std::vector<Entry> want{
      {"/r", "aaa", "main", false, false, false, false},
      {"/r/w1", "bbb", std::nullopt, false, true, true, false},
      {"/r/w2", "ccc", "short", false, false, false, true},
      {"/r/w3", std::nullopt, "y", true, false, false, false},
      {"/r/w4", "ddd", std::nullopt, false, false, false, false},
  };
  EXPECT_EQ(got, want);

  // A remote repository's paths come back under its host.
  auto remote = parse_porcelain("ssh://box/srv/r", std::string("worktree /srv/r") + '\0' + '\0');
  // Stops here on an empty result, since the next line reads element 0.
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0].path, "ssh://box/srv/r");
}

TEST(WorktreeParse, FanOutGroups) {
  struct Case {
    std::size_t rows;
    unsigned processors;
    FanOut want;
  };
  // The expected numbers fit two roundings up: rows over processors gives the group, then rows
  // over group gives the threads. With 20 rows on 8 processors the group is 3 and 7 threads are
  // enough, not 8. Zero rows need no thread at all, and a processor count of 0 must not lead to a
  // division by zero.
  for (const auto& c : std::vector<Case>{{20, 8, {7, 3}},
                                         {0, 8, {0, 0}},
                                         {5, 0, {3, 2}},
                                         {3, 16, {3, 1}},
                                         {16, 8, {8, 2}},
                                         {1, 1, {1, 1}}}) {
    auto got = fan_out(c.rows, c.processors);
    EXPECT_EQ(got.threads, c.want.threads) << c.rows << " rows, " << c.processors;
    EXPECT_EQ(got.group, c.want.group) << c.rows << " rows, " << c.processors;
  }
}

// The worker count follows the processors this process may use, not the
// machine's total.
TEST(WorktreeParse, ProcessorsFollowTheAffinity) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  // Pid 0 means the calling thread. The mask is kept in mine so that it can be put back after the
  // pinning below.
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(process::available_processors(), static_cast<unsigned>(CPU_COUNT(&mine)));
  // Looks for the lowest processor in the thread's own mask instead of assuming number 0, which a
  // container or taskset may have ruled out. The loop ends because a mask that was read
  // successfully has at least one bit set.
  int first = 0;
  while (!CPU_ISSET(first, &mine)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // From here until the mask is restored the thread is confined to one processor, so only the
  // measurement stands in between.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  unsigned pinned = process::available_processors();
  // Restored before the result is compared. Threads inherit the mask of the thread that starts
  // them, so a mask left at one processor would slow and skew the tests that follow.
  ASSERT_EQ(sched_setaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(pinned, 1u);
}

TEST(WorktreeParse, SamePath) {
  // Repeated and trailing slashes don't count, but whole names do: /a/bc merely starts with /a/b,
  // and a relative path differs from an absolute one.
  EXPECT_TRUE(same_path("/a/b", "/a//b/"));
  EXPECT_FALSE(same_path("/a/b", "/a/bc"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_TRUE(same_path("ssh://h/a/b", "ssh://h/a/b/"));
}

// ---- Listing ---------------------------------------------------------------

TEST(WorktreeList, MainOnly) {
  TestRepo r;
  std::string head = r.commit("first");
  // Runs with and without detail because the fields checked here must be filled in both cases.
  for (bool detail : {false, true}) {
    auto rows = list_with(handle(r), detail);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    const auto& w = rows->front();
    EXPECT_EQ(w.path, r.str());
    EXPECT_TRUE(w.is_main);
    EXPECT_TRUE(w.current);
    EXPECT_EQ(w.branch, "main");
    EXPECT_EQ(w.oid, head);
    EXPECT_FALSE(w.merged);  // the base branch is never merged
    EXPECT_EQ(w.last_summary, "first");
    // A fixed time can match only because TestRepo dates its commits itself and not by the clock.
    EXPECT_EQ(w.last_commit_time, 1700000060);
  }
  EXPECT_EQ(main_path(handle(r)).value(), r.str());
  // A folder that isn't there must give an error, not an empty list that could be taken for a
  // repository without worktrees.
  EXPECT_FALSE(list_with({"/nonexistent/nowhere", "/nonexistent/nowhere/.git"}, false));
}

// A repository with a remote, and linked worktrees in every state the list
// tells apart.
class WorktreeStates : public ::testing::Test {
 protected:
  // The order of the steps matters: a new worktree starts at whatever main points to at that
  // moment, and pushes decide what counts as ahead. Moving a step changes the summaries and counts
  // that the tests expect.
  void SetUp() override {
    r_.commit("base", {{"f.txt", "one\n"}});
    r_.git({"remote", "add", "origin", origin_.str()});
    r_.git({"push", "-q", "-u", "origin", "main"});
    // Writes refs/remotes/origin/HEAD, which a plain push doesn't create. It names origin/main as
    // the remote's default branch.
    r_.git({"remote", "set-head", "origin", "main"});

    // feat: one commit pushed, one more not pushed, and local changes.
    add("feat", {"-b", "feat"});
    // An empty commit, since nothing has been edited yet. It is pushed next, so only "feat two"
    // counts as ahead of origin/feat.
    commit_in("feat", "feat one");
    git_in(wt("feat"), {"push", "-q", "-u", "origin", "feat"});
    commit_in("feat", "feat two");
    // The edits must come after the last commit_in: its -a would otherwise commit the change to
    // f.txt and leave less to count.
    write_file(wt("feat") / "f.txt", "changed\n");
    git_in(wt("feat"), {"add", "f.txt"});
    write_file(wt("feat") / "f.txt", "changed again\n");  // staged and unstaged: one path
    write_file(wt("feat") / "new.txt", "x\n");

    // done: committed on, then merged into main with a merge commit.
    add("done", {"-b", "done"});
    commit_in("done", "done work");
    // With --no-ff the tip of done stays a side parent of the merge, off main's first-parent line.
    // That separates it from fresh, whose tip is itself one of main's commits.
    r_.git({"merge", "-q", "--no-ff", "-m", "merge done", "done"});

    // This worktree and the next two start at the merge commit, which is main's tip at this point.
    add("detached", {"--detach"});
    add("locked", {"-b", "locked"});
    r_.git({"worktree", "lock", "--reason", "on a stick", wt("locked").string()});
    add("gone", {"-b", "gone-dir"});
    // Deletes the folder behind git's back. The record under .git/worktrees stays, and that is
    // what makes the row prunable instead of absent.
    fs::remove_all(wt("gone"));

    // rebasing: stopped by a conflict with main.
    add("rebasing", {"-b", "rebasing", "HEAD~1"});
    // Written before commit_in so that -a picks it up. This branch starts from the commit before
    // the merge and edits the same line that main changes next, so the rebase can't apply cleanly.
    write_file(wt("rebasing") / "f.txt", "theirs\n");
    commit_in("rebasing", "conflicting");
    r_.commit("main moves", {{"f.txt", "ours\n"}});
    // The rebase is expected to fail, so its own status is dropped by the semicolon. The status of
    // the whole command is that of the test for the rebase-merge folder, which exists only while a
    // rebase is stopped.
    sh(wt("rebasing"),
       {"sh", "-c",
        "git rebase main >/dev/null 2>&1; test -d \"$(git rev-parse --git-path rebase-merge)\""});
    // fresh: at the base commit with nothing of its own.
    add("fresh", {"-b", "fresh"});
    // stale: at the base commit, its upstream gone.
    add("stale", {"-b", "stale"});
    // Pushing with -u records the upstream in the configuration. Deleting the branch at origin and
    // pruning then removes the tracking ref but not that setting, which is the state reported as
    // gone.
    git_in(wt("stale"), {"push", "-q", "-u", "origin", "stale"});
    r_.git({"push", "-q", "origin", "--delete", "stale"});
    r_.git({"fetch", "-q", "--prune"});
    // origin/main is the base; main itself is one ahead of it.
    r_.git({"push", "-q", "origin", "main"});
    r_.commit("local only");
  }

  fs::path wt(const std::string& name) { return dir_.path() / name; }
  // Three options are read as flag, branch and start point. The start point has to follow the
  // folder on git's command line, so {"-b", "rebasing", "HEAD~1"} becomes "worktree add -q -b
  // rebasing <folder> HEAD~1". With one or two options no start point is given and git uses HEAD.
  void add(const std::string& name, std::vector<std::string> opts) {
    std::vector<std::string> args{"worktree", "add", "-q"};
    std::string start;
    if (opts.size() == 3) {
      start = opts.back();
      opts.pop_back();
    }
    args.insert(args.end(), opts.begin(), opts.end());
    args.push_back(wt(name).string());
    if (!start.empty()) args.push_back(start);
    r_.git(args);
  }
  // The -a option takes in changes to tracked files only, so a new file has to be added first.
  // With --allow-empty a step can add a commit without an edit.
  void commit_in(const std::string& name, const std::string& msg) {
    git_in(wt(name), {"commit", "-q", "-a", "--allow-empty", "-m", msg});
  }

  TestRepo origin_{true};
  TestRepo r_;
  // The linked worktrees live outside r_, so they don't turn up as untracked folders in the main
  // worktree's own changes.
  TempDir dir_;
};

TEST_F(WorktreeStates, RowsWithAndWithoutDetail) {
  auto plain = list_with(handle(r_), false);
  ASSERT_TRUE(plain) << plain.error().message();
  auto detailed = list_with(handle(r_), true);
  ASSERT_TRUE(detailed) << detailed.error().message();
  // Main and the eight linked worktrees, including the one whose folder was deleted.
  ASSERT_EQ(plain->size(), 9u);
  ASSERT_EQ(detailed->size(), 9u);
  EXPECT_EQ(plain->front().path, r_.str());  // git's order: main first

  auto p = by_path(*plain);
  auto d = by_path(*detailed);
  // Looks rows up with map::at, which throws if a row is absent. Indexing with [] would quietly
  // make a default row, and many of the checks for false or empty would pass on it.
  auto at = [&](auto& m, const std::string& name) -> const Worktree& {
    return m.at(name == "main" ? r_.str() : wt(name).string());
  };

  // Fields computed whatever the detail.
  for (auto* m : {&p, &d}) {
    const auto& main = at(*m, "main");
    EXPECT_TRUE(main.is_main && main.current);
    EXPECT_FALSE(main.merged);
    EXPECT_EQ(main.last_summary, "local only");
    for (const auto& [path, row] : *m) {
      if (path != r_.str()) {
        EXPECT_FALSE(row.is_main || row.current) << path;
      }
    }
    EXPECT_EQ(at(*m, "feat").branch, "feat");
    EXPECT_FALSE(at(*m, "feat").merged);
    EXPECT_EQ(at(*m, "feat").last_summary, "feat two");
    EXPECT_TRUE(at(*m, "done").merged);
    EXPECT_FALSE(at(*m, "fresh").merged);  // in --merged, but nothing of its own
    EXPECT_FALSE(at(*m, "fresh").gone);
    EXPECT_TRUE(at(*m, "stale").gone);
    // Stale sits on the same commit as fresh, so its tip alone can't tell them apart. The
    // difference is its upstream: it had one and lost it, and that is enough to count as merged.
    EXPECT_TRUE(at(*m, "stale").merged);
    const auto& det = at(*m, "detached");
    EXPECT_TRUE(det.detached);
    EXPECT_EQ(det.branch, std::nullopt);
    EXPECT_FALSE(det.merged || det.gone);
    EXPECT_TRUE(at(*m, "locked").locked);
    // With no folder there is nothing to read, so the commit details stay empty and the counts
    // zero even when detail is asked for, and the list as a whole still succeeds.
    const auto& gone = at(*m, "gone");
    EXPECT_TRUE(gone.prunable);
    EXPECT_EQ(gone.last_commit_time, std::nullopt);
    EXPECT_EQ(gone.last_summary, std::nullopt);
    EXPECT_EQ(gone.changes, 0u);
    EXPECT_EQ(gone.upstream, std::nullopt);
    // The same commit shows the same values on every row.
    EXPECT_EQ(at(*m, "fresh").last_summary, "main moves");
    EXPECT_EQ(at(*m, "stale").last_summary, "main moves");
    EXPECT_EQ(at(*m, "fresh").last_commit_time, at(*m, "stale").last_commit_time);
  }

  // Without detail the expensive fields keep their defaults.
  for (const auto& [path, row] : p) {
    // A zero here means "not read", not "clean": feat has local changes and still shows 0 without
    // detail.
    EXPECT_EQ(row.changes, 0u) << path;
    EXPECT_EQ(row.ahead, 0u) << path;
    EXPECT_EQ(row.upstream, std::nullopt) << path;
    EXPECT_EQ(row.op, std::nullopt) << path;
  }
  // With detail they are read per worktree.
  const auto& feat = at(d, "feat");
  // Two paths, not three changes: f.txt is both staged and modified again but counts once, and
  // new.txt is the other.
  EXPECT_EQ(feat.changes, 2u);
  EXPECT_EQ(feat.ahead, 1u);
  // Nobody else pushed to origin/feat, so the branch is only ahead of it, by "feat two".
  EXPECT_EQ(feat.behind, 0u);
  EXPECT_EQ(feat.upstream, "origin/feat");
  EXPECT_EQ(at(d, "main").upstream, "origin/main");
  // The one commit is "local only", made after the last push of main.
  EXPECT_EQ(at(d, "main").ahead, 1u);
  EXPECT_EQ(at(d, "rebasing").op, OpKind::Rebase);
  EXPECT_EQ(at(d, "feat").op, std::nullopt);
  EXPECT_EQ(at(d, "fresh").changes, 0u);
}

TEST_F(WorktreeStates, CurrentFollowsTheRepositoryAsked) {
  // The folder ends in a slash while the rows' paths don't, so comparing raw strings would mark no
  // row as current. The git folder is left empty, so the work tree alone must be enough to find
  // the repository.
  repo::Repo feat{wt("feat").string() + "/", ""};
  auto rows = list_with(feat, false);
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) EXPECT_EQ(row.current, row.path == wt("feat").string()) << row.path;
  // The main worktree is the same from any linked one.
  EXPECT_EQ(main_path(feat).value(), r_.str());
}

TEST(WorktreeList, BareRepositoryHasNoMainRow) {
  // The argument makes a repository without a work tree. It can't be committed to directly, so src
  // makes the commit and pushes it over.
  TestRepo bare(true);
  TestRepo src;
  src.commit("c");
  src.git({"push", "-q", bare.str(), "main"});
  TempDir d;
  bare.git({"worktree", "add", "-q", (d.path() / "w").string(), "main"});
  // A bare repository is its own git folder, hence the same path twice.
  auto rows = list_with({bare.str(), bare.str()}, true);
  ASSERT_TRUE(rows) << rows.error().message();
  // Git lists the bare repository itself as an entry as well. It has no files to show, so only the
  // linked worktree may come back, and that one must not be promoted to main for being first.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_FALSE(rows->front().is_main);
  EXPECT_EQ(rows->front().branch, "main");
  EXPECT_EQ(rows->front().last_summary, "c");
}

TEST(WorktreeList, ManyWorktreesGetTheirOwnDetail) {
  TestRepo r;
  r.commit("base");
  TempDir d;
  const int n = 13;
  for (int i = 0; i < n; ++i) {
    std::string name = "w" + std::to_string(i);
    r.git({"worktree", "add", "-q", "-b", name, (d.path() / name).string()});
    // i untracked files in worktree i.
    for (int k = 0; k < i; ++k) write_file(d.path() / name / ("u" + std::to_string(k)), "x");
  }
  auto rows = list_with(handle(r), true);
  ASSERT_TRUE(rows);
  // The main worktree adds one row to the n linked ones.
  ASSERT_EQ(rows->size(), static_cast<std::size_t>(n + 1));
  auto m = by_path(*rows);
  for (int i = 0; i < n; ++i) {
    const auto& row = m.at((d.path() / ("w" + std::to_string(i))).string());
    EXPECT_EQ(row.branch, "w" + std::to_string(i));
    // Since no two linked worktrees share a count, detail written to the wrong row shows up here,
    // as it would if results were stored in the order they finish.
    EXPECT_EQ(row.changes, static_cast<std::uint32_t>(i)) << row.path;
  }
}

// ---- Settings and folders --------------------------------------------------

TEST(WorktreeSettingsTest, RoundTripThroughGitConfig) {
  TestRepo r;
  r.commit("c");
  auto repo = handle(r);
  // With nothing configured, reading gives the defaults and no error.
  EXPECT_EQ(settings(repo), WorktreeSettings{});

  WorktreeSettings s;
  s.path_pattern = "../wt/<repo>-<branch>";
  s.recipe.copy = {".env", "config/*.local"};
  s.recipe.symlink = {"node_modules"};
  // Covers the three things that happen to commands on saving: outer white space is cut, blank
  // entries are dropped, and one that starts with a dash must reach git config as a value and not
  // as an option.
  s.recipe.run = {"  npm install  ", "", "   ", "-n leading dash"};
  ASSERT_TRUE(set_settings(repo, s));
  // Only the commands differ between what was saved and what is read back. The pattern and the
  // file lists return unchanged.
  WorktreeSettings want = s;
  want.recipe.run = {"npm install", "-n leading dash"};
  EXPECT_EQ(settings(repo), want);
  // Each command is a separate value under one key, and the order of the values is the order in
  // which the recipe runs.
  EXPECT_EQ(r.git({"config", "--get-all", "corvalent.recipeRun"}),
            "npm install\n-n leading dash\n");

  // An empty list removes every value; the others are rewritten.
  s.recipe.copy.clear();
  // One command takes the place of two. If saving only added values, the old ones would still be
  // read back below.
  s.recipe.run = {"make"};
  ASSERT_TRUE(set_settings(repo, s));
  EXPECT_EQ(config_list(repo, "corvalent.recipeCopy"), std::vector<std::string>{});
  EXPECT_EQ(config_list(repo, "corvalent.recipeRun"), std::vector<std::string>{"make"});

  // A pattern without <branch> is refused and nothing changes.
  WorktreeSettings bad = s;
  bad.path_pattern = "../wt/<repo>";
  // Changed together with the bad pattern to show that the check comes before the first write: if
  // the recipe were stored first, "other" would be found below.
  bad.recipe.run = {"other"};
  auto refused = set_settings(repo, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "invalid");
  EXPECT_EQ(refused.error().message(),
            "The path pattern needs <branch> so each worktree gets its own folder.");
  EXPECT_EQ(settings(repo).path_pattern, "../wt/<repo>-<branch>");
  EXPECT_EQ(settings(repo).recipe.run, std::vector<std::string>{"make"});

  // A configured empty pattern counts as absent.
  r.git({"config", "corvalent.worktreePattern", ""});
  // An empty pattern has no <branch> either, so using it as it stands would send every worktree to
  // the same place.
  EXPECT_EQ(settings(repo).path_pattern, kDefaultPattern);
}

TEST(WorktreeSettingsTest, NormalizePath) {
  struct Case {
    std::string in, want;
  };
  for (const auto& c : std::vector<Case>{
           {"a/./b/../c", "a/c"},
           {"/../x", "/x"},
           {"/src/app/../app.worktrees/feature-login", "/src/app.worktrees/feature-login"},
           {"//a//b/", "/a/b"},
           {"/", "/"},
           {"ssh://box/srv/./r/../w", "ssh://box/srv/w"},
           {"ssh://box/~/r/../w", "ssh://box/~/w"},
       }) {
    EXPECT_EQ(normalize_path(c.in), c.want) << c.in;
  }
}

TEST(WorktreeSettingsTest, FillPattern) {
  // The slash in the branch becomes a dash so that a branch gives one folder and not a nested one.
  // The slashes of the pattern itself are kept.
  EXPECT_EQ(fill_pattern("../<repo>.worktrees/<branch>", "app", "feature/login"),
            "../app.worktrees/feature-login");
  // Each placeholder is replaced wherever it occurs, and a backslash or a space in the branch
  // becomes a dash as well: a\b c turns into a-b-c.
  EXPECT_EQ(fill_pattern("/w/<repo>/<branch>/<repo>-<branch>", "app", "a\\b c"),
            "/w/app/a-b-c/app-a-b-c");
}

TEST(WorktreeSettingsTest, PathForFromPattern) {
  TestRepo r;
  r.commit("c");
  auto repo = handle(r);
  std::string name = r.path().filename().string();
  std::string parent = r.path().parent_path().string();

  // With no pattern configured the folder lies next to the repository, in one named after it with
  // .worktrees added.
  EXPECT_EQ(path_for(repo, "feature/login").value(),
            parent + "/" + name + ".worktrees/feature-login");

  // An absolute pattern is used as it is and not joined to the repository's folder.
  r.git({"config", "corvalent.worktreePattern", "/abs/<repo>/x/<branch>-<repo>"});
  EXPECT_EQ(path_for(repo, "a\\b").value(), "/abs/" + name + "/x/a-b-" + name);

  r.git({"config", "corvalent.worktreePattern", "~/wt/./<branch>"});
  // A leading ~ stands for the home folder and the "./" is removed. The expected path is
  // normalized too, so a HOME with a trailing slash still matches.
  EXPECT_EQ(path_for(repo, "x").value(), normalize_path(std::string(getenv("HOME")) + "/wt/x"));

  // From a linked worktree the folder is still computed from the main one.
  TempDir d;
  // Goes back to the default pattern, which is relative. Only a relative pattern can show which
  // worktree it is resolved from.
  r.git({"config", "--unset", "corvalent.worktreePattern"});
  r.git({"worktree", "add", "-q", "-b", "side", (d.path() / "side").string()});
  // If the linked worktree were the starting point, the result would lie next to d and carry the
  // name side.
  EXPECT_EQ(path_for({(d.path() / "side").string(), ""}, "y").value(),
            parent + "/" + name + ".worktrees/y");
}

// ---- Adding ----------------------------------------------------------------

class WorktreeAdd : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = r_.commit("base");
    // Sends folders made from the pattern into dir_, where the tests can predict them.
    r_.git({"config", "corvalent.worktreePattern", dir_.str() + "/<branch>"});
    r_.git({"remote", "add", "origin", origin_.str()});
    // Both extra branches are created at origin only, at the base commit. That leaves feature/x
    // known here just as a remote-tracking branch.
    r_.git({"push", "-q", "origin", "main", "main:topic", "main:feature/x"});
    // A pull request ref as a hosting service keeps it.
    r_.commit("pr work");
    // The ref lies outside refs/heads, so the plain fetch below doesn't bring it in. It has to be
    // fetched by its own name.
    r_.git({"push", "-q", "origin", "HEAD:refs/pull/7/head"});
    // Takes the commit off main again, so no local branch holds "pr work" and a worktree that
    // shows it must have got it through the pull request ref.
    r_.git({"reset", "-q", "--hard", "HEAD~1"});
    r_.git({"fetch", "-q", "origin"});
    // Gives topic a local branch beside origin/topic, the case where the two could be confused.
    r_.git({"branch", "topic"});
  }

  // Leaving path out makes add work the folder out from the configured pattern. A given path takes
  // its place.
  Result<Worktree> add_src(WorktreeSource src, std::optional<std::string> path = std::nullopt) {
    return add(handle(r_), NewWorktree{std::move(src), std::move(path), false});
  }

  TestRepo r_;
  TestRepo origin_{true};
  TempDir dir_;
  std::string base_;
};

TEST_F(WorktreeAdd, FromBranches) {
  // A local branch wins over origin/topic: no tracking branch is made.
  auto topic = add_src(BranchSource{"topic"});
  ASSERT_TRUE(topic) << topic.error().message();
  EXPECT_EQ(topic->path, dir_.str() + "/topic");
  EXPECT_EQ(topic->branch, "topic");
  EXPECT_EQ(topic->upstream, std::nullopt);
  EXPECT_FALSE(topic->is_main);

  // A remote-tracking branch gets a local tracking branch and its own folder.
  auto fx = add_src(BranchSource{"origin/feature/x"});
  ASSERT_TRUE(fx) << fx.error().message();
  // The remote's name is left out of both the folder and the local branch: origin/feature/x gives
  // the branch feature/x and the folder feature-x.
  EXPECT_EQ(fx->path, dir_.str() + "/feature-x");
  EXPECT_EQ(fx->branch, "feature/x");
  EXPECT_EQ(fx->upstream, "origin/feature/x");  // detail is filled
  EXPECT_EQ(fx->last_summary, "base");

  // The text is looked up as a branch name. Handed to git unchecked, it would be an option and
  // make a detached worktree.
  auto none = add_src(BranchSource{"--detach"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "There's no branch called --detach.");
}

TEST_F(WorktreeAdd, NewBranch) {
  // A folder of only blanks counts as none given, so the pattern decides. Without a start point
  // the branch begins at the commit checked out in the main worktree.
  auto a = add_src(NewBranchSource{"new-a", std::nullopt}, "   ");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->path, dir_.str() + "/new-a");
  EXPECT_EQ(a->oid, base_);
  EXPECT_EQ(git_in(r_.path(), {"rev-parse", "new-a"}), base_);

  // Neither deep nor er exists yet, so the parent folders have to be made as well.
  auto b = add_src(NewBranchSource{"new-b", "main"}, dir_.str() + "/deep/er/b");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->path, dir_.str() + "/deep/er/b");
  EXPECT_EQ(b->branch, "new-b");

  // One name that git's rules for refs forbid and two that start with a dash and would read as
  // options.
  for (std::string bad : {"a..b", "-x", "--orphan"}) {
    auto r = add_src(NewBranchSource{bad, std::nullopt});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "\u201c" + bad + "\u201d isn't a valid branch name.");
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "a..b"));
  // -b with an existing name: git's own refusal.
  auto dup = add_src(NewBranchSource{"new-a", std::nullopt}, dir_.str() + "/dup");
  ASSERT_FALSE(dup);
  // The name is valid, so it passes the check above and git is the one to refuse. The code tells
  // the two kinds of failure apart.
  EXPECT_EQ(dup.error().code(), "git");
}

// git passes the new branch and its start point on to an inner "git
// branch" without --end-of-options: no value of ours may become an option
// there (force-reset, delete or rename a branch).
TEST_F(WorktreeAdd, NothingReachesTheInnerBranchAsAnOption) {
  // A branch with a commit found nowhere else, so deleting or resetting it would show in the list
  // of refs.
  r_.git({"checkout", "-q", "-b", "unmerged"});
  r_.commit("own work");
  r_.git({"checkout", "-q", "main"});
  // Creates a branch at origin whose name is -D. The local name derived from origin/-D would then
  // be -D, so that derived name needs the same check as one typed in.
  r_.git({"push", "-q", "origin", "main:refs/heads/-D"});
  r_.git({"fetch", "-q", "origin"});
  // Taken after the fetch so that origin/-D is already part of it. Commit ids are included because
  // a forced reset keeps the name and changes only the id.
  std::string refs_before = r_.git({"for-each-ref", "--format=%(refname) %(objectname)"});
  // Each pair is a branch name and a start point that would turn the inner command into another
  // action: "git branch unmerged -D" would delete the branch.
  const std::vector<std::pair<std::string, std::string>> starts = {
      {"topic", "-f"}, {"unmerged", "-D"}, {"renamed", "-m"}, {"other", "--orphan"}};
  for (const auto& [name, start] : starts) {
    auto r = add_src(NewBranchSource{name, start});
    ASSERT_FALSE(r) << start;
    EXPECT_EQ(r.error().message(), "\u201c" + start + "\u201d isn't a valid start point.");
  }
  auto dash = add_src(BranchSource{"origin/-D"});
  ASSERT_FALSE(dash);
  EXPECT_EQ(dash.error().message(), "\u201c-D\u201d isn't a valid branch name.");
  // The error texts alone wouldn't show that nothing ran, so this and the next two checks compare
  // the refs, the branch checked out in the main worktree and the list of worktrees.
  EXPECT_EQ(r_.git({"for-each-ref", "--format=%(refname) %(objectname)"}), refs_before);
  EXPECT_EQ(trimmed(r_.git({"symbolic-ref", "--short", "HEAD"})), "main");
  EXPECT_EQ(r_.git({"worktree", "list", "--porcelain"}).find(dir_.str()), std::string::npos);
}

TEST_F(WorktreeAdd, PullRequest) {
  // No remote is named, and the pull request is found at origin, the only remote there is.
  auto pr = add_src(PrSource{7, std::nullopt});
  ASSERT_TRUE(pr) << pr.error().message();
  EXPECT_EQ(pr->branch, "pr-7");
  EXPECT_EQ(pr->path, dir_.str() + "/pr-7");
  // This summary exists only on the pull request's commit, so the new branch really starts there
  // and not at main.
  EXPECT_EQ(pr->last_summary, "pr work");

  // An existing local branch is used without fetching (the remote has no
  // pull request 8).
  r_.git({"branch", "pr-8"});
  auto pr8 = add_src(PrSource{8, "origin"});
  ASSERT_TRUE(pr8) << pr8.error().message();
  EXPECT_EQ(pr8->branch, "pr-8");

  auto missing = add_src(PrSource{9, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "git");
  // A remote that looks like an option is still just a remote name.
  auto dash = add_src(PrSource{10, "--upload-pack=touch /tmp/pwned"});
  ASSERT_FALSE(dash);
  // For git fetch, --upload-pack names a program to run, so this file would exist if the text had
  // been read as an option.
  EXPECT_FALSE(fs::exists("/tmp/pwned"));
}

TEST_F(WorktreeAdd, FolderMustBeEmptyOrMissing) {
  // An existing folder is accepted as long as nothing is in it.
  fs::create_directories(dir_.path() / "empty");
  auto ok = add_src(NewBranchSource{"e1", std::nullopt}, dir_.str() + "/empty");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->path, dir_.str() + "/empty");

  // A dot file counts as content, although a plain listing wouldn't show it. The second case is a
  // path that isn't a folder at all.
  write_file(dir_.path() / "hidden" / ".x", "");
  write_file(dir_.path() / "file", "");
  for (std::string f : {dir_.str() + "/hidden", dir_.str() + "/file"}) {
    auto r = add_src(NewBranchSource{"e2", std::nullopt}, f);
    ASSERT_FALSE(r) << f;
    EXPECT_EQ(r.error().message(), f + " already exists. Pick another folder.");
  }
  // The refusal has to come before git is called, or the branch e2 would be left behind without a
  // worktree.
  EXPECT_FALSE(git::try_run(r_.str(), {"rev-parse", "-q", "--verify", "refs/heads/e2"}));

  // A relative folder is taken from the work tree, where git runs: the check
  // and the parent folders are made there too.
  std::string rel = "../" + dir_.path().filename().string() + "/rel/wt";
  auto relative = add_src(NewBranchSource{"e3", std::nullopt}, rel);
  ASSERT_TRUE(relative) << relative.error().message();
  EXPECT_EQ(relative->path, dir_.str() + "/rel/wt");
  write_file(dir_.path() / "rel" / "busy" / "f", "");
  // The ".." cancels wt, so this names rel/busy, which holds a file. Seen from the test's own
  // working folder the path would seem to be missing and the refusal would come from git, with
  // another code.
  auto busy = add_src(NewBranchSource{"e4", std::nullopt}, rel + "/../busy");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code(), "invalid") << busy.error().message();
}

// ---- Removing, pruning, disk usage -----------------------------------------

TEST(WorktreeRemove, RemovePruneAndDiskUsage) {
  TestRepo r;
  r.commit("c", {{"t.txt", "t\n"}});
  TempDir d;
  auto wt = [&](const std::string& n) { return (d.path() / n).string(); };
  for (auto n : {"clean", "dirty", "dirty2", "byhand", "forced"}) {
    r.git({"worktree", "add", "-q", "-b", n, wt(n)});
  }
  write_file(d.path() / "dirty" / "untracked.txt", "u");
  // Changes a tracked file, while dirty has an untracked one. Either kind must keep a worktree
  // from being removed without force.
  write_file(d.path() / "dirty2" / "t.txt", "modified");
  write_file(d.path() / "forced" / "untracked.txt", "u");
  fs::remove_all(wt("byhand"));
  auto repo = handle(r);

  // Without force git refuses and the folder stays. The same call with force then removes it,
  // files included.
  auto refused = remove(repo, wt("forced"), false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fs::exists(wt("forced")));
  ASSERT_TRUE(remove(repo, wt("forced"), true));
  EXPECT_FALSE(fs::exists(wt("forced")));

  // The clean worktree is listed between the two dirty ones, so the test fails if the first
  // refusal ends the loop.
  auto pruned = prune(repo, {wt("byhand"), wt("dirty"), wt("clean"), wt("dirty2")});
  // The result is an error even though two of the four were dealt with, so a caller can't take it
  // to mean that nothing changed.
  ASSERT_FALSE(pruned);
  EXPECT_EQ(pruned.error().code(), "invalid");
  // One line for each worktree kept, in the order asked: its path, then git's reason without the
  // leading "fatal:".
  EXPECT_EQ(pruned.error().message(),
            "Some worktrees have changes, so they were kept:\n" + wt("dirty") + ": '" +
                wt("dirty") + "' contains modified or untracked files, use --force to delete it\n" +
                wt("dirty2") + ": '" + wt("dirty2") +
                "' contains modified or untracked files, use --force to delete it");
  EXPECT_FALSE(fs::exists(wt("clean")));
  auto left = parse_list(r.str()).value();
  ASSERT_EQ(left.size(), 3u);  // main, dirty, dirty2: the records of byhand and clean are gone
  EXPECT_EQ(left[1].path, wt("dirty"));

  // An empty list is a success with nothing to do.
  EXPECT_TRUE(prune(repo, {}));

  write_file(d.path() / "dirty" / "blob", std::string(40000, 'x'));
  auto used = disk_usage(wt("dirty"));
  ASSERT_TRUE(used) << used.error().message();
  // Only a lower bound, because du counts whole disk blocks and the other files as well.
  EXPECT_GE(*used, 40000u);
  // The size is read in units of 1024 bytes, so the number of bytes is a multiple of that.
  EXPECT_EQ(*used % 1024, 0u);
  auto missing = disk_usage(wt("nowhere"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "io");
}

TEST(WorktreeRemove, ParseDu) {
  struct Case {
    std::string out;
    std::uint64_t want;
  };
  // Reads the number at the start and multiplies it by 1024, so 12 gives 12288. White space and a
  // plus sign may come before it, and what follows is ignored. Text without a number, a negative
  // one or one too large for 64 bits gives 0 instead of an error.
  for (const auto& c : std::vector<Case>{{"12\t.\n", 12288},
                                         {"  +5 x", 5120},
                                         {"", 0},
                                         {"du: cannot read\n", 0},
                                         {"99999999999999999999\t.", 0},
                                         {"-3\t.", 0},
                                         {"7", 7168}}) {
    EXPECT_EQ(parse_du(c.out), c.want) << c.out;
  }
}

// ---- Set-up recipe ---------------------------------------------------------

class WorktreeSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The login shell that runs the commands.
    setenv("SHELL", "/bin/sh", 1);
    // The pattern "node_modules/" ends in a slash and so matches folders only. A link of that name
    // isn't covered by it, which is why the set-up also has to write to the exclude file.
    main_.commit("base", {{".gitignore", "node_modules/\n*.log\n.env\n"}, {"src/a.txt", "a\n"}});
    main_.write("node_modules/pkg/index.js", "x");
    main_.write(".env", "SECRET=1\n");
    main_.write("build.log", "log\n");
    main_.write("notes/todo.txt", "todo\n");  // untracked, not ignored
    // Lies in a folder that also holds a tracked file, unlike notes, which is untracked as a
    // whole.
    main_.write("src/local.txt", "mine\n");
    wt_ = (dir_.path() / "new").string();
    // A new worktree gets only committed files: .gitignore and src/a.txt. The rest is what the
    // recipe has to bring over.
    main_.git({"worktree", "add", "-q", "-b", "new", wt_});
  }

  // The set-up runs on the calling thread, so the list is complete and in order when run_setup
  // returns and needs no lock.
  std::vector<WorktreeSetupEvent> run(Recipe recipe) {
    std::vector<WorktreeSetupEvent> events;
    run_setup({main_.str(), wt_, std::move(recipe)},
              [&](const WorktreeSetupEvent& e) { events.push_back(e); });
    return events;
  }
  // Builds an expected event that isn't the last one. Leaving output out means no output at all,
  // which differs from the empty text of a command that printed nothing.
  WorktreeSetupEvent ev(std::string step, std::string status,
                        std::optional<std::string> output = std::nullopt) {
    return {wt_, std::move(step), std::move(status), std::move(output), false};
  }
  WorktreeSetupEvent done() { return {wt_, "Done", "ok", std::nullopt, true}; }
  // Linked worktrees share the main repository's info/exclude and have none of their own that git
  // reads.
  std::string exclude_file() { return main_.str() + "/.git/info/exclude"; }

  TestRepo main_;
  TempDir dir_;
  std::string wt_;
};

TEST_F(WorktreeSetup, CandidatesAndSelection) {
  auto c = candidates(main_.str());
  // A folder with nothing tracked in it stands as one entry, as node_modules and notes do. Since
  // src has a tracked file, its untracked file is listed by itself. The list is sorted.
  std::vector<std::string> want{".env", "build.log", "node_modules", "notes", "src/local.txt"};
  EXPECT_EQ(c, want);

  struct Case {
    std::vector<std::string> patterns, want;
  };
  // Patterns are matched against the candidates and not against files inside them, so
  // node_modules/pkg/index.js finds nothing. A single * doesn't cross a slash and misses
  // src/local.txt, which ** reaches. The result follows the candidates' order, whatever the order
  // of the patterns.
  for (const auto& t : std::vector<Case>{
           {{"node_modules/pkg/index.js"}, {}},
           {{"node_modules"}, {"node_modules"}},
           {{"*"}, {".env", "build.log", "node_modules", "notes"}},
           {{"**/*.txt", "*.log", ".env"}, {".env", "build.log", "src/local.txt"}},
           {{}, {}},
       }) {
    EXPECT_EQ(select_recipe_paths(c, t.patterns), t.want);
  }
  EXPECT_EQ(select_recipe_paths({}, {"*"}), std::vector<std::string>{});
}

TEST_F(WorktreeSetup, EmptyRecipeOnlySaysDone) {
  // The closing event comes even when there is nothing to do, so whoever waits for it isn't left
  // hanging.
  EXPECT_EQ(run({}), std::vector<WorktreeSetupEvent>{done()});
}

TEST_F(WorktreeSetup, CopyLinkAndRunInOrder) {
  Recipe recipe;
  recipe.copy = {".env", "src/*"};
  // .env is both copied and linked. Copies go first, so the link finds the file in place and
  // leaves it alone.
  recipe.symlink = {"node_modules", ".env"};
  // The white space around the first command is cut from its step name too, and the blank entry
  // gives no event. The exit status 3 ends the commands, so the last one gets no event either.
  recipe.run = {"  echo one; echo two >&2  ", "   ", "printf 'a b' > made.txt; pwd; exit 3",
                "touch never"};
  auto events = run(recipe);
  std::vector<WorktreeSetupEvent> want{
      ev("Copy .env", "running"),
      ev("Copy .env", "ok"),
      ev("Copy src/local.txt", "running"),
      ev("Copy src/local.txt", "ok"),
      ev("Link .env", "running"),
      ev("Link .env", "ok"),  // already copied: no link
      ev("Link node_modules", "running"),
      ev("Link node_modules", "ok"),
      ev("echo one; echo two >&2", "running"),
      ev("echo one; echo two >&2", "ok", "one\ntwo"),
      ev("printf 'a b' > made.txt; pwd; exit 3", "running"),
      ev("printf 'a b' > made.txt; pwd; exit 3", "failed", wt_),
      done(),
  };
  EXPECT_EQ(events, want);

  EXPECT_EQ(read_file(wt_ + "/.env"), "SECRET=1\n");
  EXPECT_FALSE(fs::is_symlink(wt_ + "/.env"));
  EXPECT_EQ(read_file(wt_ + "/src/local.txt"), "mine\n");
  ASSERT_TRUE(fs::is_symlink(wt_ + "/node_modules"));
  // The link holds the full path into the main worktree, so it doesn't depend on where the new
  // worktree lies.
  EXPECT_EQ(fs::read_symlink(wt_ + "/node_modules"), main_.path() / "node_modules");
  EXPECT_EQ(read_file(wt_ + "/made.txt"), "a b");  // ran in the new worktree
  EXPECT_FALSE(fs::exists(wt_ + "/never"));
  // Compares from the comment on, because git may have put its own text at the start of the file.
  // .env is listed although it was copied and not linked: the lines follow the recipe's link
  // choices.
  EXPECT_EQ(read_file(exclude_file()).substr(read_file(exclude_file()).find(kExcludeComment)),
            std::string(kExcludeComment) + "\n/.env\n/node_modules\n");
  // git in the new worktree does not see the link.
  EXPECT_EQ(git_in(wt_, {"status", "--porcelain", "--", "node_modules"}), "");
}

TEST_F(WorktreeSetup, FailuresAreReportedAndTheRestGoesOn) {
  // In the new branch "notes" is a tracked file, so copying the folder over
  // it fails; a dangling link where node_modules would go makes ln fail.
  write_file(fs::path(wt_) / "notes", "tracked\n");
  git_in(wt_, {"add", "notes"});
  git_in(wt_, {"commit", "-q", "-m", "notes file"});
  // The link leads nowhere, so a check that follows it would report the place as free, yet the
  // name is taken.
  fs::create_symlink("/nonexistent/target", wt_ + "/node_modules");

  Recipe recipe;
  recipe.copy = {"notes", ".env"};
  recipe.symlink = {"node_modules"};
  recipe.run = {"seq 1 20", "true", "false", "echo never"};
  auto events = run(recipe);
  // Three file steps and three commands with two events each, plus the closing one. "echo never"
  // has none, because a failed command stops the commands after it while a failed copy or link
  // stops nothing.
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(events[0], ev("Copy .env", "running"));
  EXPECT_EQ(events[1], ev("Copy .env", "ok"));
  EXPECT_EQ(events[3], ev("Copy notes", "failed", "Not a directory (os error 20)"));
  EXPECT_EQ(events[5].step, "Link node_modules");
  EXPECT_EQ(events[5].status, "failed");
  ASSERT_TRUE(events[5].output);
  EXPECT_TRUE(events[5].output->starts_with("ln: ")) << *events[5].output;
  // Only the last twelve lines of output are kept, so 1 to 8 are missing.
  EXPECT_EQ(events[7], ev("seq 1 20", "ok", "9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20"));
  EXPECT_EQ(events[9], ev("true", "ok", ""));
  EXPECT_EQ(events[11], ev("false", "failed", ""));
  EXPECT_EQ(events[12], done());
}

// The new branch commits links where the copies would go: a folder link and
// a file link, both to places outside. Each copy is refused and nothing
// outside changes.
TEST_F(WorktreeSetup, CopiesNeverWriteThroughTheNewBranchsLinks) {
  TempDir outside;
  std::string kept = outside.file("secret", "outside\n");
  fs::create_directory(outside.path() / "dir");
  fs::create_directory_symlink(outside.path() / "dir", wt_ + "/node_modules");
  fs::create_symlink(kept, wt_ + "/.env");
  fs::create_directory_symlink(outside.path() / "dir", wt_ + "/notes");
  // Needs -f because .gitignore names .env, which git would otherwise refuse to add.
  git_in(wt_, {"add", "-f", "node_modules", ".env", "notes"});
  git_in(wt_, {"commit", "-q", "-m", "links out"});

  Recipe recipe;
  recipe.copy = {"node_modules", ".env", "notes"};
  auto events = run(recipe);
  std::vector<WorktreeSetupEvent> want{
      ev("Copy .env", "running"),
      ev("Copy .env", "failed", ".env goes through a link, so it was left alone."),
      ev("Copy node_modules", "running"),
      ev("Copy node_modules", "failed", "node_modules goes through a link, so it was left alone."),
      ev("Copy notes", "running"),
      ev("Copy notes", "failed", "notes goes through a link, so it was left alone."),
      done(),
  };
  EXPECT_EQ(events, want);
  // The messages alone don't prove that nothing was written, so the target file and the target
  // folder are both looked at.
  EXPECT_EQ(read_file(kept), "outside\n");
  EXPECT_TRUE(fs::is_empty(outside.path() / "dir"));
}

TEST_F(WorktreeSetup, ExcludeFileLines) {
  // Lines already there (white space around them too) are not added twice.
  write_file(exclude_file(), "# mine\n  /node_modules  \n/keep");
  // The path is already listed, so the file must stay the same to the byte, without even a newline
  // added at its end.
  exclude_links(wt_, {"node_modules"});
  EXPECT_EQ(read_file(exclude_file()), "# mine\n  /node_modules  \n/keep");
  // Only the new path is written. The file ends without a newline, so one is put in first, or the
  // comment would be glued to "/keep".
  exclude_links(wt_, {"node_modules", "vendor/cache"});
  EXPECT_EQ(read_file(exclude_file()), "# mine\n  /node_modules  \n/keep\n" +
                                           std::string(kExcludeComment) + "\n/vendor/cache\n");
  exclude_links(wt_, {});
  // No file yet: the folder is made.
  fs::remove_all(main_.path() / ".git" / "info");
  // Neither the file nor its folder exists now, so the text starts with the comment and no blank
  // line before it.
  exclude_links(wt_, {"a"});
  EXPECT_EQ(read_file(exclude_file()), std::string(kExcludeComment) + "\n/a\n");
}

TEST(WorktreeSetupTail, LastTwelveLines) {
  EXPECT_EQ(tail_lines(""), "");
  // Windows line ends become plain ones and the last newline is dropped, so it doesn't count as an
  // extra empty line.
  EXPECT_EQ(tail_lines("a\r\nb\n"), "a\nb");
  std::string many;
  // Fourteen lines, two more than are kept, so the result starts at 3.
  for (int i = 1; i <= 14; ++i) many += std::to_string(i) + "\n";
  EXPECT_EQ(tail_lines(many), "3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14");
}

TEST_F(WorktreeSetup, StartedSetupReportsFromItsOwnThread) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<WorktreeSetupEvent> events;
  Recipe recipe;
  recipe.run = {"echo hi"};
  // The callback runs on another thread and refers to this test's local variables, so the test has
  // to wait for the closing event before they go away.
  start_setup({main_.str(), wt_, recipe}, [&](const WorktreeSetupEvent& e) {
    std::lock_guard lock(m);
    events.push_back(e);
    // Notifies while still holding the lock. The waiting test can't go on and destroy cv until the
    // callback has let go of the mutex, and by then the call is over.
    cv.notify_all();
  });
  std::unique_lock lock(m);
  // The condition is tested under the lock before each wait, so events that came before the wait
  // began aren't missed.
  ASSERT_TRUE(cv.wait_for(lock, testing::scaled(testing::kWaitLimit),
                          [&] { return !events.empty() && events.back().done; }));
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], ev("echo hi", "ok", "hi"));
}

TEST_F(WorktreeSetup, ARecipeCutOffIsToldOnItsRow) {
  // Lists afresh on each call, since the tests want the state at that moment. A missing row would
  // come back as a default one.
  auto row = [&] {
    auto rows = list_with(handle(main_.path()), true);
    EXPECT_TRUE(rows.has_value());
    return by_path(rows.value_or(std::vector<Worktree>{}))[wt_];
  };
  // A set-up that ends leaves nothing behind; while it runs in this process
  // its row is not stopped.
  std::optional<std::string> while_running = "unseen";
  Recipe recipe;
  recipe.run = {"echo hi"};
  run_setup({main_.str(), wt_, recipe}, [&](const WorktreeSetupEvent& e) {
    // Asked from inside the callback, while the set-up is still under way. The starting value
    // "unseen" makes the test fail if this event never comes, instead of passing on an empty
    // value.
    if (e.step == "echo hi" && e.status == "running") while_running = row().setup_stopped;
  });
  EXPECT_EQ(while_running, std::nullopt);
  EXPECT_EQ(row().setup_stopped, std::nullopt);

  // A process killed in the middle of its recipe: the second command kills
  // the process that runs the set-up (the shell's parent).
  recipe.run = {"true", "kill -9 $PPID", "touch never"};
  // The recipe kills the process that runs it, so it has to run in a child and not in the test
  // program.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must not return from here, or it would carry on with the rest of the test run as a
  // second copy. _exit also skips the exit handlers it shares with the parent.
  if (pid == 0) {
    run_setup({main_.str(), wt_, recipe}, [](const WorktreeSetupEvent&) {});
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  // Shows that the child died from the signal. Had the recipe run to its end, the child would have
  // exited with 0.
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_FALSE(fs::exists(wt_ + "/never"));
  // Names the step that was running when the process died: neither "true", which had finished, nor
  // the one that hadn't started.
  EXPECT_EQ(row().setup_stopped, "kill -9 $PPID");
  // Another main-folder row is untouched; a new set-up that ends clears it.
  EXPECT_EQ(by_path(list_with(handle(main_.path()), true).value())[main_.str()].setup_stopped,
            std::nullopt);
  // Even an empty recipe counts, as it too reaches its closing event.
  run({});
  EXPECT_EQ(row().setup_stopped, std::nullopt);
}

}  // namespace
}  // namespace corvalent::worktree
