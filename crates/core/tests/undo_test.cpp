// ctest-label: git
#include "corvalent/undo.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "test_repo.hpp"

namespace corvalent::undo {
namespace {

using testing::TempDir;
using testing::TestRepo;

// Checks the undo journal on real repositories: an action is recorded, listed newest first and
// later undone by its id. The journal is a JSON file in the Git directory, and a ref under
// refs/corvalent/undo/ pins the object an undo would need, so that git doesn't collect it. Tests
// first change the repository with git and then record how to go back. A successful undo removes
// both entry and pin, while a refused one leaves the entry for another try. Further tests race
// threads against each other, damage the file, or call save and load directly.
constexpr std::string_view kGone = "That action can no longer be undone.";
constexpr std::string_view kHeadMoved =
    "HEAD has moved since that commit, so undoing it could lose work. Use History to reset "
    "instead.";
constexpr std::string_view kBranchMoved =
    "The branch has moved since then, so undoing could lose work. Use History to reset instead.";

class UndoTest : public ::testing::Test {
 protected:
  // r must come before repo, because members are initialized in the order they are declared and
  // repo's initializer calls r.str().
  TestRepo r;
  repo::Repo repo{r.str(), r.str() + "/.git"};

  std::string rev(const std::string& name) {
    std::string out = r.git({"rev-parse", name});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // for-each-ref prints nothing for a missing ref and still succeeds, so absence can be tested
  // without a failing git run.
  bool ref_exists(const std::string& name) {
    return !r.git({"for-each-ref", "--format=%(refname)", name}).empty();
  }
  std::string undo_ref(const UndoEntry& e) { return "refs/corvalent/undo/" + e.id; }
  std::string journal_file() { return r.str() + "/.git/corvalent/undo.json"; }
  std::string porcelain() { return r.git({"status", "--porcelain"}); }

  // Records, and checks the entry comes first in the list.
  UndoEntry rec(Action action, std::string label = "Test") {
    auto e = record(repo, label, std::move(action));
    // EXPECT is used because ASSERT can't appear in a function that returns a value. After a
    // failure the caller gets an empty entry and the test goes on.
    EXPECT_TRUE(e) << e.error().display();
    if (!e) return {};
    auto l = list(repo);
    if (l.empty()) {
      ADD_FAILURE() << "empty list after recording";
    } else {
      EXPECT_EQ(l.front(), *e);
    }
    return *e;
  }
  // Refused means three things here: an Invalid error, the exact message, and the entry still in
  // the journal. An ASSERT that fails leaves this helper only, not the test that called it.
  void expect_refused(const UndoEntry& e, std::string_view message) {
    auto res = undo(repo, e.id);
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().is<error::Invalid>());
    EXPECT_EQ(res.error().message(), message);
    expect_kept(e);
  }
  void expect_kept(const UndoEntry& e) {
    auto l = list(repo);
    EXPECT_NE(std::ranges::find(l, e), l.end()) << "entry should stay";
  }
  void expect_gone(const UndoEntry& e) {
    auto l = list(repo);
    EXPECT_EQ(std::ranges::find(l, e), l.end()) << "entry should be gone";
    // The pin has to go with the entry, or the object would be kept for good.
    EXPECT_FALSE(ref_exists(undo_ref(e)));
  }
};

TEST_F(UndoTest, EntryIdTimeAndPinnedObject) {
  std::string a = r.commit("a");
  std::string b = r.commit("b");
  auto e = rec(ResetSoft{a, b, "main"}, "Commit");
  EXPECT_EQ(e.label, "Commit");
  // The id is a time in nanoseconds written in hex. An id worth 1700000000123456789, for instance,
  // divided by 1'000'000'000 gives 1700000000, the entry's time in seconds.
  EXPECT_EQ(std::stoull(e.id, nullptr, 16) / 1'000'000'000ull,
            static_cast<unsigned long long>(e.time));
  EXPECT_EQ(e.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The pin holds the commit before the action, since that is where an undo goes back to.
  EXPECT_EQ(rev(undo_ref(e)), a);
}

TEST_F(UndoTest, ResetSoft) {
  std::string a = r.commit("a", {{"f", "1\n"}});
  std::string b = r.commit("b", {{"f", "2\n"}});
  auto e = rec(ResetSoft{a, b, "main"}, "Commit");
  ASSERT_TRUE(undo(repo, e.id));
  EXPECT_EQ(rev("HEAD"), a);
  // M in the first column means staged: the branch went back to a, while the index and the file
  // still hold the content of b.
  EXPECT_EQ(porcelain(), "M  f\n");
  expect_gone(e);

  // A further commit since: refused, nothing changed.
  std::string c = r.commit("c");
  std::string d = r.commit("d");
  // This entry expects HEAD at d. The commit made next moves it on, and a reset to c would then
  // drop that commit from the branch as well.
  auto e2 = rec(ResetSoft{c, d, "main"});
  std::string later = r.commit("later");
  expect_refused(e2, kHeadMoved);
  EXPECT_EQ(rev("HEAD"), later);
}

TEST_F(UndoTest, ResetSoftFirstCommit) {
  std::string a = r.commit("first", {{"f", "1\n"}});
  // Without an earlier commit, undoing means removing the branch. A detached HEAD names no branch
  // to remove, so this entry can be recorded but not undone.
  auto detached = rec(ResetSoft{std::nullopt, a, std::nullopt});
  auto e = rec(ResetSoft{std::nullopt, a, "main"});
  EXPECT_FALSE(ref_exists(undo_ref(e)));  // nothing to keep
  expect_refused(detached, "Can't undo a detached first commit.");

  ASSERT_TRUE(undo(repo, e.id));
  EXPECT_FALSE(ref_exists("refs/heads/main"));
  // The branch has no commits again, but the file is still staged, now as a new one.
  EXPECT_EQ(porcelain(), "A  f\n");
  expect_gone(e);
}

TEST_F(UndoTest, RestoreBranch) {
  std::string a = r.commit("a");
  r.commit("b");
  r.git({"branch", "feat", a});
  r.git({"branch", "-q", "-D", "feat"});
  auto e = rec(RestoreBranch{"feat", a});
  ASSERT_TRUE(undo(repo, e.id));
  EXPECT_EQ(rev("refs/heads/feat"), a);
  expect_gone(e);

  // The name taken again: git refuses, the entry stays.
  r.git({"branch", "-q", "-D", "feat"});
  auto e2 = rec(RestoreBranch{"feat", a});
  // This puts feat at HEAD, which is commit b and not the a that was recorded.
  r.git({"branch", "feat"});
  auto res = undo(repo, e2.id);
  ASSERT_FALSE(res);
  // The error kind tells who refused: Git here, whereas the journal's own checks give Invalid.
  EXPECT_TRUE(res.error().is<error::Git>());
  expect_kept(e2);
  // The pin must last as long as the entry, or a later undo could find its commit gone.
  EXPECT_TRUE(ref_exists(undo_ref(e2)));
}

TEST_F(UndoTest, NamesFromTheJournalNeverBecomeOptions) {
  std::string a = r.commit("a");
  // Read as an option, "-f" would force-create a branch named after the id.
  auto e = rec(RestoreBranch{"-f", a});
  EXPECT_FALSE(undo(repo, e.id));
  // A ref outside refs/ would be written as a file of the Git directory.
  for (std::string name : {"--stdin", "config"}) {
    auto f = rec(RestoreRef{name, a});
    EXPECT_FALSE(undo(repo, f.id));
    auto m = rec(MoveRef{name, a, a});
    EXPECT_FALSE(undo(repo, m.id));
  }
  EXPECT_FALSE(std::filesystem::exists(r.path() / ".git/--stdin"));
  // main is still the only branch and there is no tag, so none of the odd names was acted upon.
  EXPECT_EQ(r.git({"for-each-ref", "--format=%(refname)", "refs/heads/", "refs/tags/"}),
            "refs/heads/main\n");
  expect_kept(e);
}

TEST_F(UndoTest, RestoreStash) {
  r.commit("a", {{"f", "1\n"}});
  r.write("f", "changed\n");
  r.git({"stash", "push", "-q", "-m", "my work"});
  std::string oid = rev("stash@{0}");
  // The reflog subject is the text that "git stash list" shows. It is recorded because dropping
  // the stash deletes it along with the reflog entry.
  std::string message = r.git({"log", "-g", "-1", "--format=%gs", "refs/stash"});
  message.pop_back();
  // Dropping removes only the reference. The stash commit stays in the object store, so its id can
  // still be recorded and pinned.
  r.git({"stash", "drop", "-q"});
  auto e = rec(RestoreStash{oid, message});
  ASSERT_TRUE(undo(repo, e.id));
  // The same id shows that the old stash commit was put back, not that a new stash was made.
  EXPECT_EQ(rev("stash@{0}"), oid);
  EXPECT_EQ(r.git({"stash", "list", "--format=%gs"}), message + "\n");
  expect_gone(e);
}

TEST_F(UndoTest, RestoreRef) {
  r.commit("a");
  r.git({"tag", "-a", "-m", "release", "v1"});
  std::string tag = rev("refs/tags/v1");
  r.git({"tag", "-d", "v1"});
  auto e = rec(RestoreRef{"refs/tags/v1", tag});
  // The pin holds the annotated tag object itself. Pinning just its commit would let the tagger
  // and message be lost.
  EXPECT_EQ(rev(undo_ref(e)), tag);
  ASSERT_TRUE(undo(repo, e.id));
  EXPECT_EQ(rev("refs/tags/v1"), tag);
  expect_gone(e);

  // A tag of that name exists again: refused by git, entry kept.
  r.git({"tag", "-d", "v1"});
  auto e2 = rec(RestoreRef{"refs/tags/v1", tag});
  std::string other = r.commit("b");
  // This v1 is a lightweight tag at commit b, so overwriting it would show in the check below.
  r.git({"tag", "v1"});
  auto res = undo(repo, e2.id);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is<error::Git>());
  EXPECT_EQ(rev("refs/tags/v1"), other);
  expect_kept(e2);
}

TEST_F(UndoTest, MoveRefOfOtherBranch) {
  std::string a = r.commit("a");
  std::string b = r.commit("b");
  r.git({"branch", "other", b});
  auto e = rec(MoveRef{"refs/heads/other", a, b});
  // The untracked file and the unmoved HEAD show that undoing a branch that isn't checked out
  // leaves the work tree alone.
  r.write("local.txt", "untracked\n");
  ASSERT_TRUE(undo(repo, e.id));
  EXPECT_EQ(rev("refs/heads/other"), a);
  EXPECT_EQ(rev("HEAD"), b);
  EXPECT_EQ(porcelain(), "?? local.txt\n");
  expect_gone(e);

  // The branch goes back to b so that the new entry is true when recorded. Only the later move to
  // c makes it stale.
  r.git({"update-ref", "refs/heads/other", b});
  auto e2 = rec(MoveRef{"refs/heads/other", a, b});
  std::string c = r.commit("c");
  r.git({"update-ref", "refs/heads/other", c});
  expect_refused(e2, kBranchMoved);
  EXPECT_EQ(rev("refs/heads/other"), c);
}

TEST_F(UndoTest, MoveRefOfCheckedOutRefResetsTree) {
  struct Case {
    const char* name;
    bool detached;
  };
  // Both rounds share one repository, so each must end on main with a clean tree.
  for (Case c : {Case{"branch", false}, Case{"detached", true}}) {
    SCOPED_TRACE(c.name);
    std::string a = r.commit("a", {{"kept.txt", "k\n"}, {"moved.txt", "before\n"}});
    // Detaching between the two commits makes b advance HEAD alone, while main stays at a.
    if (c.detached) r.git({"checkout", "-q", "--detach"});
    std::string b = r.commit("b", {{"moved.txt", "after\n"}, {"new.txt", "n\n"}});
    std::string refname = c.detached ? "HEAD" : "refs/heads/main";
    auto e = rec(MoveRef{refname, a, b}, "Merge");
    // kept.txt is the same in a and b, so the reset has no need to touch it and the local edit can
    // survive.
    r.write("kept.txt", "local edit\n");

    ASSERT_TRUE(undo(repo, e.id));
    EXPECT_EQ(rev("HEAD"), a);
    // Index and work tree went back with the ref; the local edit stayed.
    EXPECT_EQ(porcelain(), " M kept.txt\n");
    EXPECT_EQ(r.read("moved.txt"), "before\n");
    EXPECT_FALSE(std::filesystem::exists(r.path() / "new.txt"));
    expect_gone(e);
    r.git({"checkout", "-q", "kept.txt"});
    if (c.detached) r.git({"checkout", "-q", "main"});
  }
}

TEST_F(UndoTest, MoveRefOfDetachedHeadRefusedOnceOnABranch) {
  std::string a = r.commit("a");
  r.git({"checkout", "-q", "--detach"});
  std::string b = r.commit("b");
  // HEAD will still be at b when the undo is tried, so comparing commits is not enough. Moving
  // HEAD would by then move the new branch with it.
  auto e = rec(MoveRef{"HEAD", a, b});
  r.git({"checkout", "-q", "-b", "later"});  // same commit, now on a branch
  expect_refused(e, kBranchMoved);
  EXPECT_EQ(rev("refs/heads/later"), b);
}

TEST_F(UndoTest, UnknownIdAndNoJournal) {
  EXPECT_TRUE(list(repo).empty());
  auto res = undo(repo, "abc");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), kGone);
  // Neither listing nor a failed undo may create the journal.
  EXPECT_FALSE(std::filesystem::exists(journal_file()));
}

TEST_F(UndoTest, LimitOfFiftyDropsOldestWithItsRef) {
  std::string a = r.commit("a");
  std::string b = r.commit("b");
  std::vector<UndoEntry> made;
  // The loop runs once more than the limit: with a limit of 50 it makes 51 entries. made[0] is
  // then dropped and made[1] becomes the oldest one left.
  for (std::size_t i = 0; i <= kLimit; ++i) made.push_back(rec(RestoreBranch{"x", a}));
  auto l = list(repo);
  ASSERT_EQ(l.size(), kLimit);
  EXPECT_EQ(l.front(), made.back());
  EXPECT_EQ(l.back(), made[1]);
  EXPECT_FALSE(ref_exists(undo_ref(made[0])));
  EXPECT_TRUE(ref_exists(undo_ref(made[1])));
  // Each ref prints "x" and a newline, two bytes, so the output length is twice the number of
  // pins.
  EXPECT_EQ(r.git({"for-each-ref", "--format=x", "refs/corvalent/undo/"}).size(), 2 * kLimit);
  (void)b;
}

TEST_F(UndoTest, ConcurrentRecordsLoseNothing) {
  std::string a = r.commit("a");
  // The 48 records must not exceed kLimit, or old entries would be dropped by design and look like
  // lost ones.
  constexpr int kThreads = 8, kEach = 6;
  // Each thread writes to its own inner vector and the outer one never grows, so no lock is
  // needed.
  std::vector<std::vector<UndoEntry>> got(kThreads);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all threads before
    // the results are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto e = record(repo, "T" + std::to_string(t), RestoreRef{"refs/tags/t", a});
          if (e) got[t].push_back(*e);
        }
      });
    }
  }
  std::set<std::string> ids;
  for (const auto& v : got) {
    EXPECT_EQ(v.size(), static_cast<std::size_t>(kEach));
    for (const auto& e : v) ids.insert(e.id);
  }
  // Threads may record at nearly the same moment, so this also checks that no two entries share an
  // id.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::string> listed;
  for (const auto& e : list(repo)) listed.insert(e.id);
  EXPECT_EQ(listed, ids);
  for (const auto& id : ids) EXPECT_EQ(rev("refs/corvalent/undo/" + id), a);
}

// Two windows may name one repository differently; their records share one
// journal and must not overwrite each other.
TEST_F(UndoTest, ConcurrentRecordsUnderTwoSpellingsLoseNothing) {
  std::string a = r.commit("a");
  TempDir links;
  std::filesystem::create_directory_symlink(r.path(), links.path() / "r");
  // The four handles are the plain path, one with "/./", one with a trailing slash and one through
  // a symlink. All lead to the same Git directory.
  const std::vector<repo::Repo> spellings = {
      repo,
      {r.str(), r.str() + "/./.git"},
      {r.str(), r.str() + "/.git/"},
      {(links.path() / "r").string(), (links.path() / "r/.git").string()}};
  constexpr int kThreads = 8, kEach = 5;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          // Thread 0 starts with spelling 0 and thread 1 with spelling 1, so different spellings
          // are likely to be in use at the same moment.
          auto e = record(spellings[(t + i) % spellings.size()], "T", RestoreRef{"refs/tags/t", a});
          EXPECT_TRUE(e);
        }
      });
    }
  }
  EXPECT_EQ(list(repo).size(), static_cast<std::size_t>(kThreads * kEach));
}

// A journal far over the limit (written by another build) is cut to the
// limit, and every dropped entry's ref goes in a single git run.
TEST_F(UndoTest, RecordingOnAnOversizedJournalDropsTheRestInOneRun) {
  std::string a = r.commit("a");
  constexpr std::size_t kOld = 5000;
  std::vector<Record> old;
  std::string create;
  // Counting down puts the highest id first, as the journal lists the newest entry first. The ids
  // run from 1388, which is 5000 in hex, down to 1.
  for (std::size_t i = kOld; i > 0; --i) {
    std::string id = fmt::format("{:x}", i);
    old.push_back({{id, "Old", 1}, RestoreRef{"refs/tags/t", a}});
    create += "create refs/corvalent/undo/" + id + " " + a + "\n";
  }
  // One run creates all the pins; a git process for each of the 5000 would make the test slow.
  r.git({"update-ref", "--stdin"}, create);
  ASSERT_TRUE(save(repo.git_dir, old));

  TempDir trace;
  std::string trace_file = trace.str() + "/trace";
  ::setenv("GIT_TRACE", trace_file.c_str(), 1);
  // Tracing is on for this call alone, so the log holds no git run from the set-up or from the
  // checks below.
  auto e = record(repo, "New", RestoreRef{"refs/tags/t", a});
  ::unsetenv("GIT_TRACE");
  ASSERT_TRUE(e) << e.error().display();

  auto l = list(repo);
  ASSERT_EQ(l.size(), kLimit);
  EXPECT_EQ(l.front(), *e);
  // The new entry takes one place. With a limit of 50, old[0] to old[48] stay and old[49] is the
  // first to go, together with its pin.
  EXPECT_EQ(l.back().id, old[kLimit - 2].entry.id);
  std::string refs = r.git({"for-each-ref", "--format=%(refname)", "refs/corvalent/undo/"});
  EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(refs, '\n')), kLimit);
  EXPECT_NE(refs.find(undo_ref(l.back())), std::string::npos);
  EXPECT_EQ(refs.find(undo_ref(old[kLimit - 1].entry)), std::string::npos);

  std::string log = testing::read_file(trace_file);
  std::size_t runs = 0;
  // Each git run leaves its command line in the trace. Moving at forward by one after a match
  // keeps the search from finding the same place again.
  for (std::size_t at = 0; (at = log.find("git update-ref", at)) != std::string::npos; ++at) {
    ++runs;
  }
  EXPECT_EQ(runs, 2u) << "one run pins the new entry, one drops the old refs";
}

TEST_F(UndoTest, ConcurrentUndoOfOneEntryRunsOnce) {
  std::string a = r.commit("a", {{"f", "1\n"}});
  r.write("f", "2\n");
  r.git({"stash", "push", "-q"});
  std::string oid = rev("stash@{0}");
  r.git({"stash", "drop", "-q"});
  auto e = rec(RestoreStash{oid, "saved"});
  // The count is shared by four threads, hence the atomic.
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        if (undo(repo, e.id)) ++ok;
      });
    }
  }
  EXPECT_EQ(ok.load(), 1);
  // One line of output means the stash wasn't stored a second time by another thread.
  EXPECT_EQ(r.git({"stash", "list", "--format=%gs"}), "saved\n");
  (void)a;
}

TEST_F(UndoTest, CorruptJournalIsNeverOverwritten) {
  std::string a = r.commit("a");
  // The samples are text that isn't JSON, an entry lacking required fields, and a valid array with
  // something after it.
  for (std::string bad : {"not json", "[{\"id\": \"1\"}]", "[] trailing"}) {
    SCOPED_TRACE(bad);
    std::filesystem::create_directories(r.path() / ".git/corvalent");
    r.write(".git/corvalent/undo.json", bad);
    EXPECT_TRUE(list(repo).empty());
    auto e = record(repo, "Commit", RestoreBranch{"gone", a});
    // Listing treats the damaged file as empty, but recording must fail: saving a fresh list would
    // wipe out whatever could still be rescued by hand.
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().is<error::Invalid>());
    EXPECT_EQ(r.read(".git/corvalent/undo.json"), bad);
    // A refused record must leave no pin behind, as no entry would ever lead to its removal.
    EXPECT_TRUE(r.git({"for-each-ref", "refs/corvalent/"}).empty());
    EXPECT_EQ(undo(repo, "1").error().message(), kGone);
    EXPECT_EQ(r.read(".git/corvalent/undo.json"), bad);
  }
}

// A journal that is a FIFO is never waited on: listing gives nothing,
// recording is refused and leaves it in place.
TEST_F(UndoTest, JournalThatIsAFifoIsRefusedAtOnce) {
  std::string a = r.commit("a");
  std::filesystem::create_directories(r.path() / ".git/corvalent");
  // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo(journal_file().c_str(), 0600), 0);
  EXPECT_TRUE(list(repo).empty());
  auto e = record(repo, "Commit", RestoreBranch{"gone", a});
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().is<error::Invalid>());
  EXPECT_TRUE(std::filesystem::is_fifo(journal_file()));
  EXPECT_TRUE(r.git({"for-each-ref", "refs/corvalent/"}).empty());
}

TEST(UndoJournal, WrittenFormAndRoundTrip) {
  TestRepo r;
  std::string dir = r.str() + "/.git";
  std::vector<Record> records{
      {{"18a", "Commit", 1700000000}, ResetSoft{std::nullopt, "bbb", std::nullopt}},
      {{"17f", "Merge", 1699999999}, MoveRef{"refs/heads/main", "aaa", "bbb"}},
      {{"17e", "Delete branch", 1}, RestoreBranch{"feat", "ccc"}},
      {{"17d", "Drop stash", 2}, RestoreStash{"ddd", "On main: wip"}},
      {{"17c", "Delete tag", 3}, RestoreRef{"refs/tags/v1", "eee"}},
  };
  ASSERT_TRUE(save(dir, {records[0], records[1]}));
  // The text is compared byte for byte, which fixes the key order, the two-space indent and null
  // for a value that isn't set.
  EXPECT_EQ(r.read(".git/corvalent/undo.json"), R"([
  {
    "id": "18a",
    "label": "Commit",
    "time": 1700000000,
    "action": {
      "type": "resetSoft",
      "before": null,
      "after": "bbb",
      "branch": null
    }
  },
  {
    "id": "17f",
    "label": "Merge",
    "time": 1699999999,
    "action": {
      "type": "moveRef",
      "refname": "refs/heads/main",
      "before": "aaa",
      "after": "bbb"
    }
  }
])");
  ASSERT_TRUE(save(dir, records));
  // The five records cover five kinds of action, and both their content and order must survive.
  EXPECT_EQ(load(dir), records);
  ASSERT_TRUE(save(dir, {}));
  // Saving no entries writes an empty array; the file isn't removed.
  EXPECT_EQ(r.read(".git/corvalent/undo.json"), "[]");
  EXPECT_TRUE(load(dir).empty());
  // No temporary files are left beside the journal.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(r.path() / ".git/corvalent"),
                          std::filesystem::directory_iterator{}),
            1);
}

TEST(UndoJournal, LenientAndStrictReading) {
  TestRepo r;
  std::string dir = r.str() + "/.git";
  std::filesystem::create_directories(r.path() / ".git/corvalent");
  // Key order, extra keys and white space don't matter, and a missing "before" or "branch" reads
  // as not set.
  r.write(".git/corvalent/undo.json",
          R"( [ {"action": {"after": "b", "type": "resetSoft", "x": 1}, "time": 5,
                  "extra": [], "label": "L", "id": "a1"} ] )");
  EXPECT_EQ(load(dir),
            (std::vector<Record>{{{"a1", "L", 5}, ResetSoft{std::nullopt, "b", std::nullopt}}}));

  // Apart from the first and last samples, which break the outer array, each spoils one entry: a
  // missing or numeric id, a fractional time, an unknown type, a null where an id is required, or
  // a branch that isn't text.
  const std::vector<std::string> unreadable{
      R"({"id": "a"})",
      R"([{"label": "L", "time": 5, "action": {"type": "restoreRef", "refname": "r", "oid": "o"}}])",
      R"([{"id": 1, "label": "L", "time": 5, "action": {"type": "restoreRef", "refname": "r", "oid": "o"}}])",
      R"([{"id": "a", "label": "L", "time": 5.5, "action": {"type": "restoreRef", "refname": "r", "oid": "o"}}])",
      R"([{"id": "a", "label": "L", "time": 5, "action": {"type": "bogus"}}])",
      R"([{"id": "a", "label": "L", "time": 5, "action": {"type": "moveRef", "refname": "r", "before": null, "after": "o"}}])",
      R"([{"id": "a", "label": "L", "time": 5, "action": {"type": "resetSoft", "after": "o", "branch": 3}}])",
      R"([] [])",
  };
  for (const auto& text : unreadable) {
    r.write(".git/corvalent/undo.json", text);
    // load returns no error, so a journal it can't read looks the same as an empty one.
    EXPECT_TRUE(load(dir).empty()) << text;
  }
}

}  // namespace
}  // namespace corvalent::undo
