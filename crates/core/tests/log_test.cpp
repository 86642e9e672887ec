// ctest-label: git
#include "corvalent/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "corvalent/git.hpp"
#include "corvalent/graph.hpp"
#include "corvalent/process.hpp"
#include "corvalent/status.hpp"
#include "corvalent/text.hpp"
#include "test_repo.hpp"

namespace corvalent::log {
namespace {

using testing::handle;
using testing::TestRepo;
using testing::trimmed;
using types::RefKind;
using types::RefLabel;

Log must_load(const TestRepo& t) {
  auto log = load(handle(t));
  EXPECT_TRUE(log.has_value()) << (log ? "" : log.error().display());
  return log ? std::move(*log) : Log{};
}

// Renders each label as "name:kind", with a star on the current one, for example "main:local*".
// The order of row.refs is kept, so the tests check the order of the labels as well.
std::vector<std::string> labels(const LogRow& row) {
  std::vector<std::string> out;
  for (const auto& l : row.refs) {
    out.push_back(l.name + ":" + std::string(types::name(l.kind)) + (l.current ? "*" : ""));
  }
  return out;
}

// Gives nullopt for a commit that is not in the log. Callers that dereference the result at once
// rely on the commit being a row.
std::optional<LogRow> row_for(const Log& log, const std::string& oid) {
  auto r = log.find(oid);
  if (!r) return std::nullopt;
  return log.row(*r);
}

// A git for `bin` that writes "<command> <pid> <sid>" to `seen` for each run
// of one of `commands` (a shell pattern such as "log|for-each-ref"), then
// runs the real git.
void write_session_probe(const std::filesystem::path& bin, const std::filesystem::path& seen,
                         std::string_view commands) {
  // The real git is looked up before the caller puts `bin` first on PATH, and the script runs it
  // by that path; a plain "git" there would start the probe again. A failed ASSERT leaves only
  // this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  const std::string real = testing::git_on_path();
  ASSERT_FALSE(real.empty());
  // In /proc/<pid>/stat the first field is the pid and the sixth the session. The exec at the end
  // keeps both, so what the shell records holds for the real git too. The loop stops at the first
  // argument that matches, which gives one line per run.
  testing::write_script(bin / "git",
                        "#!/bin/sh\n"
                        "read -r pid _ _ _ _ sid _ < /proc/$$/stat\n"
                        "for a; do case $a in " +
                            std::string(commands) + ") echo \"$a $pid $sid\" >> '" + seen.string() +
                            "'; break;; esac; done\n"
                            "exec '" +
                            real + "' \"$@\"\n");
}

// One line of the probe's output. A run with pid equal to sid led its own session.
struct ProbedRun {
  std::string command;
  long pid = 0, sid = 0;
};

// The runs a session probe wrote, in order.
std::vector<ProbedRun> probed_runs(const std::filesystem::path& seen) {
  std::vector<ProbedRun> runs;
  std::istringstream lines(testing::read_file(seen));
  ProbedRun r;
  while (lines >> r.command >> r.pid >> r.sid) runs.push_back(r);
  return runs;
}

// A deterministic fast-import stream: many branches with merges between
// them, new branches off old commits, a second root, tags (light and
// annotated), remote-tracking branches, a stash-like ref and commits kept
// only by the undo journal's refs.
std::string history_stream(unsigned seed, int commits, int branches) {
  // The standard fixes the sequence of mt19937 but not that of its distributions, so the draws use
  // % to get the same history everywhere. A draw added, removed or moved changes everything
  // generated after it.
  std::mt19937 rng(seed);
  std::ostringstream s;
  int mark = 0;
  std::vector<int> tip(branches, 0);  // mark of each branch tip, 0 when unborn
  // The count covers the text alone. The newline after it is the optional one that fast-import
  // accepts behind a data block.
  auto data = [&](const std::string& text) { s << "data " << text.size() << "\n" << text << "\n"; };
  auto commit = [&](const std::string& ref, int from, std::vector<int> merges) {
    ++mark;
    // Times grow with the marks, 37 seconds apart: mark 3 is at 1600000111. Searches by date
    // therefore have distinct times to cut at.
    long when = 1600000000L + mark * 37;
    s << "commit " << ref << "\nmark :" << mark << "\n";
    s << "author Dev " << mark % 5 << " <dev" << mark % 5 << "@example.com> " << when << " +0000\n";
    s << "committer Dev <dev@example.com> " << when << " +0000\n";
    // Marks 11, 22, 33 and so on carry the extra words that the text search looks for in another
    // case.
    std::string msg = "change " + std::to_string(mark) + (mark % 11 == 0 ? " Fixes CAFE bug" : "");
    data(msg + "\n\nbody line " + std::to_string(mark) + "\n");
    // A `from` of 0 leaves the line out, which makes the commit a root when its ref is new.
    if (from) s << "from :" << from << "\n";
    for (int m : merges) s << "merge :" << m << "\n";
    // The path repeats every 28 marks: dir1/file3.txt is written by marks 17, 45, 73 and so on.
    // Path searches so find several commits, but far from all of them.
    s << "M 644 inline dir" << mark % 4 << "/file" << mark % 7 << ".txt\n";
    data("content " + std::to_string(mark) + "\n");
    s << "\n";
    return mark;
  };
  for (int i = 0; i < commits; ++i) {
    int b = int(rng() % branches);
    std::string ref = b == 0 ? "refs/heads/main" : "refs/heads/topic" + std::to_string(b);
    int from = tip[b];
    // While mark is 0 there is nothing to branch from, so the very first commit stays a root.
    // Later a new branch starts at a mark from 1 to the newest.
    if (!from && mark) from = int(rng() % mark) + 1;  // branch off an older commit
    std::vector<int> merges;
    // About one commit in five tries to merge. The try is dropped when the other branch is this
    // one, is unborn or has its tip at the first parent, since that merge would join nothing.
    if (from && rng() % 5 == 0) {
      int o = int(rng() % branches);
      if (o != b && tip[o] && tip[o] != from) merges.push_back(tip[o]);
    }
    tip[b] = commit(ref, from, merges);
  }
  commit("refs/heads/orphan", 0, {});  // a second root
  commit("refs/stash", tip[0], {});
  // The second undo commit is a child of the first, so leaving out only one of the two refs would
  // not hide the first.
  int undo = commit("refs/corvalent/undo/0001", tip[0], {});
  commit("refs/corvalent/undo/0002", undo, {});
  for (int t = 0; t < 6; ++t) {
    // The range takes in every mark so far, the orphan, stash and undo commits included, so where
    // the tags land depends on the seed.
    int at = int(rng() % mark) + 1;
    // Odd numbers give the annotated tags v1, v3 and v5, even ones the light tags light0, light2
    // and light4.
    if (t % 2) {
      s << "tag v" << t << "\nfrom :" << at << "\ntagger Dev <dev@example.com> 1600000000 +0000\n";
      data("release " + std::to_string(t));
    } else {
      s << "reset refs/tags/light" << t << "\nfrom :" << at << "\n\n";
    }
  }
  // Every third branch also gets a remote-tracking ref at its tip. With 25 branches these are
  // numbers 0, 3, up to 24, less those still unborn.
  for (int b = 0; b < branches; b += 3) {
    if (tip[b]) s << "reset refs/remotes/origin/branch" << b << "\nfrom :" << tip[b] << "\n\n";
  }
  return s.str();
}

TEST(LogLoad, EmptyRepository) {
  TestRepo t;
  Log log = must_load(t);
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(log.max_lanes, 0);
  // The parts are no commit, the unborn branch, and then the listing's length and hash run
  // together: "0" followed by cbf29ce484222325, the value FNV-1a starts from and keeps when there
  // are no bytes.
  EXPECT_EQ(log.signature, "|refs/heads/main|0cbf29ce484222325");
  LogPage p = log.page(0, 50);
  EXPECT_EQ(p.total, 0u);
  EXPECT_EQ(p.offset, 0u);
  EXPECT_EQ(p.max_lanes, 0);
  EXPECT_TRUE(p.rows.empty());
}

TEST(LogLoad, RowsOrderAndParentsMatchGitOnGeneratedHistory) {
  for (unsigned seed : {7u, 21u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestRepo t;
    t.git({"fast-import", "--quiet"}, history_stream(seed, 600, 25));
    // fast-import writes objects and refs but leaves the index and the working tree alone; the
    // reset brings them in line with main.
    t.git({"reset", "-q", "--hard", "main"});
    Log log = must_load(t);

    // The same walk from git itself, with the journal's refs left out.
    std::string expected = t.git(
        {"rev-list", "--topo-order", "--parents", "--exclude=refs/corvalent/*", "--all", "HEAD"});
    auto lines = text::lines(expected);
    ASSERT_EQ(log.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // With --parents a line is the commit followed by its parents in order, so ids[0] is the row
      // and the rest are its parents. A root has a single name.
      auto ids = text::split(lines[i], ' ');
      ASSERT_EQ(log.row(i).oid, ids[0]) << "row " << i;
      std::vector<std::string> parents(ids.begin() + 1, ids.end());
      ASSERT_EQ(log.row(i).parents, parents) << "row " << i;
      // find must undo row: looking up the name at row i has to give i again.
      ASSERT_EQ(log.find(log.row(i).oid), i);
    }
    // Makes sure the generated history really runs side by side; in a single lane the layout check
    // below would prove little.
    EXPECT_GT(log.max_lanes, 2);
    // Each row carries the layout of these very commits.
    std::vector<graph::Commit> commits;
    std::vector<LogRow> rows;
    for (std::size_t i = 0; i < log.size(); ++i) rows.push_back(log.row(i));
    for (const auto& r : rows) commits.push_back({r.oid, r.parents});
    // The layout is computed again from the names and parents already checked against git, so a
    // difference below lies in how the log stores or builds its lanes.
    graph::Layout layout = graph::layout_with(commits, 120);
    EXPECT_EQ(log.max_lanes, layout.max_lanes);
    for (std::size_t i = 0; i < log.size(); ++i) {
      const LogRow r = log.row(i);
      ASSERT_EQ((graph::RowLayout{r.segs, r.lane, r.color}), layout.rows[i]) << "row " << i;
    }

    // Commits that only the undo refs keep are not rows.
    for (const char* ref : {"refs/corvalent/undo/0001", "refs/corvalent/undo/0002"}) {
      EXPECT_FALSE(log.find(trimmed(t.git({"rev-parse", ref})))) << ref;
    }
    // A commit reachable only from refs/stash is a row without labels.
    auto stash = row_for(log, trimmed(t.git({"rev-parse", "refs/stash"})));
    ASSERT_TRUE(stash);
    EXPECT_TRUE(stash->refs.empty());

    // The text fields of every row, against git's own formatting.
    std::string fields = t.git({"log", "--topo-order", "--exclude=refs/corvalent/*", "--all",
                                "HEAD", "--format=%an%x00%ae%x00%at%x00%s"});
    auto flines = text::lines(fields);
    ASSERT_EQ(flines.size(), log.size());
    for (std::size_t i = 0; i < flines.size(); ++i) {
      // The format puts a NUL between the fields, a byte that cannot occur in them, so spaces in
      // names and subjects do not split a field.
      auto f = text::split(flines[i], '\0');
      const LogRow r = log.row(i);
      ASSERT_EQ(r.author_name, f[0]);
      ASSERT_EQ(r.author_email, f[1]);
      ASSERT_EQ(std::to_string(r.time), f[2]);
      ASSERT_EQ(r.summary, f[3]);
      ASSERT_EQ(r.short_oid, r.oid.substr(0, 7));
    }
  }
}

TEST(LogLoad, RefLabels) {
  TestRepo t;
  std::string base = t.commit("base");
  std::string tip = t.commit("tip");
  t.git({"branch", "dev"});
  t.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  t.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  t.git({"tag", "release-1"});
  t.git({"tag", "-a", "-m", "annotated", "v0.9", base});
  // Neither this ref nor the symbolic refs/remotes/origin/HEAD gives a label, although both lead
  // to the tip: the list expected for row 0 has neither.
  t.git({"update-ref", "refs/notes/other", "HEAD"});

  Log log = must_load(t);
  ASSERT_EQ(log.size(), 2u);
  // The current branch leads, ahead of dev, which sorts before it by name. Local branches come
  // next, then remote ones, then tags.
  EXPECT_EQ(labels(log.row(0)), (std::vector<std::string>{"main:local*", "dev:local",
                                                          "origin/main:remote", "release-1:tag"}));
  // The annotated tag labels the commit it tags.
  EXPECT_EQ(labels(log.row(1)), (std::vector<std::string>{"v0.9:tag"}));

  // Detached: the HEAD label leads and no branch is current.
  t.git({"checkout", "-q", "--detach", "HEAD"});
  log = must_load(t);
  EXPECT_EQ(labels(log.row(0)), (std::vector<std::string>{"HEAD:head*", "dev:local", "main:local",
                                                          "origin/main:remote", "release-1:tag"}));
  t.git({"checkout", "-q", "--detach", base});
  log = must_load(t);
  // The HEAD label has moved to the older commit, beside its tag. The tip keeps its branches, now
  // by name alone, so dev comes first.
  EXPECT_EQ(labels(*row_for(log, base)), (std::vector<std::string>{"HEAD:head*", "v0.9:tag"}));
  EXPECT_EQ(labels(*row_for(log, tip)).front(), "dev:local");
}

TEST(LogLoad, AFailedLogRunIsTheError) {
  TestRepo t;
  std::string a = t.commit("a");
  t.commit("b");
  // The refs and HEAD still resolve, but the walk cannot read the parent.
  std::filesystem::remove(t.path() / ".git" / "objects" / a.substr(0, 2) / a.substr(2));
  auto log = load(handle(t));
  ASSERT_FALSE(log);
  // The walk can print "b" before it fails on "a", so the load must report the failure and not
  // pass off the rows it got as a short history.
  EXPECT_TRUE(log.error().is<error::Git>()) << log.error().display();
}

TEST(LogLoad, TheWalkRunsInASessionOfItsOwn) {
  // The whole history's git is a session leader (its own scheduling group
  // where the system shares the processor by session); the other reads of
  // the load stay in the program's session.
  TestRepo t;
  t.commit("a");
  testing::TempDir bin;
  const auto seen = bin.path() / "seen";
  ASSERT_NO_FATAL_FAILURE(write_session_probe(bin.path(), seen, "log|for-each-ref"));
  {
    // The probe is first on PATH for this block alone, so the git runs of the repository's setup
    // are not recorded.
    testing::PathFirst first(bin.path());
    Log log = must_load(t);
    EXPECT_EQ(log.size(), 1u);
  }
  std::map<std::string, std::vector<bool>> leader;  // per command: whether each run led its session
  for (const ProbedRun& run : probed_runs(seen)) {
    leader[run.command].push_back(run.pid == run.sid);
    if (run.pid != run.sid) {
      // A run that does not lead must share this test's session; a third session would mean that
      // something else had started one.
      EXPECT_EQ(run.sid, ::getsid(0)) << run.command;
    }
  }
  // Exactly one log run, and it leads its session. A second walk would add an element and fail the
  // comparison.
  EXPECT_EQ(leader["log"], std::vector<bool>{true});
  // Looking up a missing command creates an empty list, and the loop below would then pass without
  // checking a run.
  ASSERT_FALSE(leader["for-each-ref"].empty());
  for (bool led : leader["for-each-ref"]) EXPECT_FALSE(led);
}

TEST(LogLoad, UnbornBranchShowsTheOtherBranches) {
  TestRepo t;
  std::string a = t.commit("a");
  std::string b = t.commit("b");
  // HEAD now names a branch without commits, so the walk has to start from the refs alone. main
  // still labels its tip but loses the star, as it is no longer the current branch.
  t.git({"checkout", "-q", "--orphan", "fresh"});
  Log log = must_load(t);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log.row(0).oid, b);
  EXPECT_EQ(log.row(1).oid, a);
  EXPECT_EQ(labels(log.row(0)), (std::vector<std::string>{"main:local"}));
}

TEST(LogLoad, ParentsOutsideTheLogAndLongerNamesKeepTheirText) {
  // A shallow clone of a merge: the parents are as git prints them.
  TestRepo src;
  std::string a = src.commit("a");
  std::string b = src.commit("b");
  src.git({"checkout", "-q", "-b", "side", a});
  std::string side = src.commit("side");
  src.git({"checkout", "-q", "main"});
  src.git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  testing::TempDir dir;
  testing::sh(dir.path(), {"git", "clone", "-q", "--depth", "1", "file://" + src.str(), "c"});
  auto shallow = load(handle(dir.path() / "c"));
  ASSERT_TRUE(shallow) << shallow.error().display();
  ASSERT_EQ(shallow->size(), 1u);
  const auto printed = text::split(
      text::trim_ascii(testing::sh(dir.path() / "c", {"git", "log", "-1", "--format=%P"})), ' ');
  std::vector<std::string> want;
  for (auto p : printed) {
    // Empty pieces are dropped, so a blank %P stands for no parents and not for one parent without
    // a name.
    if (!p.empty()) want.emplace_back(p);
  }
  EXPECT_EQ(shallow->row(0).parents, want);
  // Both are parents of the merge in the source repository, but the clone's cut leaves them out,
  // so neither may be found as a row.
  EXPECT_FALSE(shallow->find(b));
  EXPECT_FALSE(shallow->find(side));
  EXPECT_EQ(shallow->page(0, 1).rows.front().parents, shallow->row(0).parents);

  // SHA-256 names: 64 hex digits, found and searched by prefix like SHA-1's.
  TestRepo t;
  // A repository's object format is chosen at init, so the one the fixture made has to go before a
  // new init can use SHA-256.
  std::filesystem::remove_all(t.path() / ".git");
  t.git({"init", "-q", "--object-format=sha256", "-b", "main"});
  std::string first = t.commit("first");
  std::string second = t.commit("second");
  ASSERT_EQ(second.size(), 64u);
  Log log = must_load(t);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log.row(0).oid, second);
  EXPECT_EQ(log.row(0).short_oid, second.substr(0, 7));
  EXPECT_EQ(log.row(0).parents, (std::vector<std::string>{first}));
  EXPECT_EQ(log.find(first), 1u);
  // The first 40 digits have the length of a full SHA-1 name but are only a prefix here. find
  // takes whole names; the search and row_of below take prefixes.
  EXPECT_FALSE(log.find(first.substr(0, 40)));
  auto found = log.search(handle(t), LogFilter{.text = second.substr(0, 10)});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(log.row_of(handle(t), first.substr(0, 12)), 1u);
}

TEST(LogLoad, UserConfigurationDoesNotChangeTheParsedOutput) {
  TestRepo t;
  t.commit("plain");
  std::string key = (t.path() / "signing").string();
  testing::sh(t.path(), {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key});
  t.write("f.txt", "x");
  t.git({"add", "f.txt"});
  // The signing options hold for this commit only. A signed commit must exist for
  // log.showSignature to have an effect.
  t.git({"-c", "gpg.format=ssh", "-c", "user.signingkey=" + key + ".pub", "commit", "-q", "-S",
         "-m", "signed"});
  // This setting makes git log print signature checks among its output, and the next makes it
  // print the accented letter as the single byte e9. The load has to override both to keep its
  // fields and its UTF-8.
  t.git({"config", "log.showSignature", "true"});
  t.git({"config", "i18n.logOutputEncoding", "ISO-8859-1"});
  t.git({"commit", "-q", "--allow-empty", "-m", "caf\xc3\xa9"});

  Log log = must_load(t);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log.row(0).summary, "caf\xc3\xa9");
  EXPECT_EQ(log.row(1).summary, "signed");
  EXPECT_EQ(log.row(1).oid, trimmed(t.git({"rev-parse", "HEAD~1"})));
  // A signature line read as a record would show up here as a name of another length.
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log.oid(i).size(), 40u);

  auto found = log.search(handle(t), LogFilter{.text = "signed"});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::uint32_t>{1}));
  auto history = file_history(handle(t), "f.txt", 10);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().oid, log.row(1).oid);
  EXPECT_EQ(history->front().kind, status::ChangeKind::Added);
}

TEST(LogLoad, AuthorTimesThatAreNotNumbersBecomeZero) {
  TestRepo t;
  t.commit("base");
  std::string tree = trimmed(t.git({"rev-parse", "HEAD^{tree}"}));
  std::string parent = t.head();
  // The last value has twenty digits and is above 18446744073709551615, the largest unsigned
  // 64-bit number, so it tests overflow where "abc" tests a word.
  for (const char* when : {"", "abc", "99999999999999999999"}) {
    std::string body = "tree " + tree + "\nparent " + parent + "\nauthor A <a@x> " + when +
                       " +0000\ncommitter A <a@x> 1700000000 +0000\n\nodd\n";
    // --literally lets hash-object store a commit that its format check would refuse. Each odd
    // commit becomes the parent of the next, so they form one line above "base", which ends up as
    // row 3.
    parent = trimmed(t.git({"hash-object", "-t", "commit", "--literally", "-w", "--stdin"}, body));
  }
  t.git({"update-ref", "refs/heads/main", parent});
  Log log = must_load(t);
  ASSERT_EQ(log.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log.row(i).time, 0) << "row " << i;
  // A well-formed time is still read, so the zeros above do not come from a parser that gives zero
  // for everything.
  EXPECT_EQ(log.row(3).time, 1700000060);
}

TEST(LogPageTest, ClampsToTheLog) {
  TestRepo t;
  for (int i = 0; i < 5; ++i) t.commit("c" + std::to_string(i));
  Log log = must_load(t);
  struct Case {
    std::uint64_t offset, limit, want_offset;
    std::size_t want_rows;
  };
  // The offset is cut to the five rows first, then the limit to what remains. For offset 2 with
  // the largest limit, adding the two would wrap round to 1, an end before the start; the page
  // must hold the three rows left.
  const Case cases[] = {
      {0, 2, 0, 2},
      {3, 10, 3, 2},  // cut at the end
      {9, 2, 5, 0},   // beyond the end
      {5, 1, 5, 0},
      {2, std::numeric_limits<std::uint64_t>::max(), 2, 3},  // no wrap-around
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 5, 0},
  };
  for (const auto& c : cases) {
    LogPage p = log.page(c.offset, c.limit);
    EXPECT_EQ(p.total, 5u);
    EXPECT_EQ(p.offset, c.want_offset) << c.offset << "+" << c.limit;
    ASSERT_EQ(p.rows.size(), c.want_rows) << c.offset << "+" << c.limit;
    for (std::size_t i = 0; i < p.rows.size(); ++i) EXPECT_EQ(p.rows[i], log.row(p.offset + i));
    // The lane count belongs to the whole log and not to the page, so pages without rows report 1
    // as well.
    EXPECT_EQ(p.max_lanes, 1);
  }
}

TEST(LogRowOf, Revisions) {
  TestRepo t;
  std::string a = t.commit("a");
  std::string b = t.commit("b");
  t.git({"tag", "-a", "-m", "x", "v1", a});
  // commit-tree makes a commit that no branch moves to, so this undo ref is the only thing that
  // keeps it.
  t.git({"update-ref", "refs/corvalent/undo/1",
         trimmed(t.git({"commit-tree", "-p", b, "-m", "undone", "HEAD^{tree}"}))});
  Log log = must_load(t);
  repo::Repo r = handle(t);
  // The tag is annotated, so its own name is that of a tag object; row_of has to follow it to the
  // commit it tags.
  EXPECT_EQ(log.row_of(r, "v1"), 1u);
  EXPECT_EQ(log.row_of(r, "main"), 0u);
  EXPECT_EQ(log.row_of(r, a.substr(0, 10)), 1u);
  EXPECT_EQ(log.row_of(r, "HEAD~1"), 1u);
  // The undo ref resolves to a commit, but one that is not a row. The last two look like options
  // of git and must be taken as revisions that do not exist, or they could come back as a commit.
  for (const char* none : {"nope", "", "refs/corvalent/undo/1", "--all", "--default=HEAD"}) {
    EXPECT_FALSE(log.row_of(r, none)) << none;
  }
}

// The token as the history's change token is defined: HEAD's commit, its
// branch, and the length and FNV-1a hash of `%(objectname) %(refname)` lines.
std::string token_of(TestRepo& t) {
  std::string listing = t.git({"for-each-ref", "--format=%(objectname) %(refname)"});
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The xor comes before the multiplication, which makes this FNV-1a and not FNV-1. The product
  // wraps at 64 bits, as the hash intends.
  for (unsigned char c : listing) h = (h ^ c) * 0x100000001b3ULL;
  char hex[17];
  // The zero padding keeps the hash at sixteen digits, so the length written before it can still
  // be told apart. The seventeenth char is the terminator.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  auto quiet = [&](std::vector<std::string> args) {
    // A failed run counts as an empty part: rev-parse fails on an unborn branch and symbolic-ref
    // on a detached HEAD.
    auto out = git::try_run(t.str(), args);
    return out.value_or("");
  };
  return quiet({"rev-parse", "-q", "--verify", "HEAD"}) + "|" +
         quiet({"symbolic-ref", "-q", "HEAD"}) + "|" + std::to_string(listing.size()) + hex;
}

TEST(LogSignature, ChangesWithRefsAndHeadOnly) {
  TestRepo t;
  const std::string base = t.commit("a", {{"f", "1"}});
  repo::Repo r = handle(t);
  // Each call also compares the token with the one worked out by separate git runs, so the steps
  // below test its definition as well as when it changes.
  auto token = [&] {
    auto s = signature(r);
    EXPECT_TRUE(s);
    EXPECT_EQ(s.value_or(""), token_of(t));
    return s.value_or("");
  };
  std::string s0 = token();

  t.write("f", "edited");  // the working tree does not count
  EXPECT_EQ(token(), s0);
  t.git({"branch", "other"});
  std::string s1 = token();
  EXPECT_NE(s1, s0);
  // The ref listing stays the same here, so only the branch part can make the difference.
  t.git({"checkout", "-q", "other"});  // same commit, other branch
  std::string s2 = token();
  EXPECT_NE(s2, s1);
  // Undo refs count in the token although their commits are not rows of the log.
  t.git({"update-ref", "refs/corvalent/undo/x", "HEAD"});
  std::string s3 = token();
  EXPECT_NE(s3, s2);
  t.git({"tag", "-a", "-m", "annotated", "v1"});
  EXPECT_NE(token(), s3);
  t.git({"checkout", "-q", "--detach"});
  // 40 digits of the commit and two bars make 42 characters; nothing stands between the bars when
  // HEAD is detached.
  EXPECT_EQ(token().substr(0, 42), t.head() + "||");
  // An unborn branch marks no ref either.
  t.git({"checkout", "-q", "--orphan", "fresh"});
  // The commit part is empty, so the token opens with a bar: 1 + 16 + 1 characters make 18.
  EXPECT_EQ(token().substr(0, 18), "|refs/heads/fresh|");
  (void)base;
}

// One listing serves the token, HEAD and the labels: a load's labels are
// those of the refs its token stands for, also while a branch moves back and
// forth beside the loads.
TEST(LogSignature, TheLabelsAreThoseOfTheToken) {
  TestRepo t;
  const std::string one = t.commit("one");
  const std::string two = t.commit("two");
  t.git({"branch", "moving", one});
  repo::Repo r = handle(t);
  // Both tokens are taken while nothing else runs. Since "moving" is the only ref that will
  // change, each load below must have one of these two.
  const std::string at_one = *signature(r);
  t.git({"update-ref", "refs/heads/moving", two});
  const std::string at_two = *signature(r);
  ASSERT_NE(at_one, at_two);

  auto where = [](const Log& log, const std::string& oid) {
    // Both commits stay reachable from main wherever "moving" points, so the row is there to
    // dereference.
    auto row = *row_for(log, oid);
    return std::ranges::any_of(row.refs, [](const RefLabel& l) { return l.name == "moving"; });
  };
  // Stopped and joined however the test leaves.
  std::jthread mover([&](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested(); ++i) {
      (void)git::run(t.str(), {"update-ref", "refs/heads/moving", i % 2 ? two : one});
    }
  });
  std::set<std::string> seen;
  // A hundred loads, and on until they have seen the branch at both commits
  // (the bound only catches a hang).
  for (int i = 0; i < 3000 && (i < 100 || seen.size() < 2); ++i) {
    Log log = must_load(t);
    ASSERT_TRUE(log.signature == at_one || log.signature == at_two) << log.signature;
    seen.insert(log.signature);
    // The label must sit on the commit the token stands for and be absent from the other. A load
    // that listed the refs twice could take the token before a move and the labels after it.
    const bool on_two = log.signature == at_two;
    ASSERT_EQ(where(log, two), on_two) << i;
    ASSERT_EQ(where(log, one), !on_two) << i;
  }
  // Assigning an empty jthread asks the old one to stop and joins it. This has to come before the
  // refs are set below, or the mover could still change them.
  mover = {};
  EXPECT_EQ(seen.size(), 2u);

  // The snapshot's parts against the reads the token is defined by.
  t.git({"update-ref", "refs/heads/moving", one});
  t.git({"tag", "-a", "-m", "annotated", "v1", one});
  t.git({"checkout", "-q", "--detach", one});
  auto snap = read_refs(r);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->token, token_of(t));
  EXPECT_EQ(snap->head_oid, one);
  EXPECT_EQ(snap->head_branch, std::nullopt);
  // The labels are kept by commit name. Putting them into a LogRow lets the same helper render
  // them; main is missing because it points at the other commit.
  EXPECT_EQ(labels(LogRow{.refs = snap->labels[one]}),
            (std::vector<std::string>{"HEAD:head*", "moving:local", "v1:tag"}));
}

// The search against git's own log runs over the same ref set.
std::vector<std::uint32_t> git_rows(TestRepo& t, const Log& log, std::vector<std::string> args) {
  // The walk covers the refs the log was loaded from. The extra arguments go last, so a "--" with
  // paths ends the command line.
  std::vector<std::string> all{"log", "--format=%H", "--exclude=refs/corvalent/*", "--all", "HEAD"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::uint32_t> rows;
  const std::string out = t.git(all);
  for (auto line : text::lines(out)) {
    auto r = log.find(line);
    // A commit that git finds and the log lacks is a failure in itself, not just a missing number
    // in the result.
    EXPECT_TRUE(r) << line;
    if (r) rows.push_back(*r);
  }
  // git lists these by date while the log's rows are in topological order, so the numbers are
  // sorted to match the ascending order a search gives.
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(LogSearch, MatchesGitOnGeneratedHistory) {
  TestRepo t;
  t.git({"fast-import", "--quiet"}, history_stream(3, 400, 12));
  t.git({"reset", "-q", "--hard", "main"});
  // This message is full of characters that mean something in a regular expression, and no
  // generated commit has it. Being the newest, it is row 0.
  t.commit("Price $5 (a|b) [x]* ^C++ \\d.", {{"price.txt", "5"}});
  Log log = must_load(t);
  repo::Repo r = handle(t);
  std::int64_t mid = log.row(log.size() / 2).time;
  std::size_t merges = 0, roots = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    merges += log.row(i).parents.size() > 1;
    roots += log.row(i).parents.empty();
  }
  ASSERT_GT(merges, 0u);
  // The roots are the first generated commit and the orphan. Merges and roots are counted because
  // the case for every commit below has to cover them.
  ASSERT_EQ(roots, 2u);

  struct Case {
    const char* name;
    LogFilter filter;
    std::vector<std::string> git_args;
  };
  const std::vector<Case> cases = {
      {"text, any case", {.text = "  cafe bug "}, {"-i", "-F", "--grep=cafe bug"}},
      {"text is literal", {.text = "1.*"}, {"-F", "--grep=1.*"}},
      {"regex characters, any case",
       {.text = "(A|B) [X]* ^c++ \\D."},
       {"-i", "-F", "--grep=(A|B) [X]* ^c++ \\D."}},
      {"every commit, merges and roots too", {.text = "CHANGE"}, {"-i", "-F", "--grep=change"}},
      {"author", {.author = "DEV 3"}, {"-i", "-F", "--author=dev 3"}},
      {"author and text",
       {.text = "change 2", .author = "dev 1"},
       {"-i", "-F", "--author=dev 1", "--grep=change 2"}},
      {"plain path", {.path = "dir1/file3.txt"}, {"--", "dir1/file3.txt"}},
      {"folder", {.path = "dir2"}, {"--", "dir2"}},
      {"glob path", {.path = "dir*/file?.txt"}, {"--", ":(glob)dir*/file?.txt"}},
      {"glob across folders", {.path = "**/file5.txt"}, {"--", ":(glob)**/file5.txt"}},
      {"since", {.since = mid}, {"--since=@" + std::to_string(mid)}},
      {"until", {.until = mid}, {"--until=@" + std::to_string(mid)}},
      {"dates and path",
       {.path = "dir0", .since = mid - 3000, .until = mid + 3000},
       {"--since=@" + std::to_string(mid - 3000), "--until=@" + std::to_string(mid + 3000), "--",
        "dir0"}},
  };
  // Each search as one walk and, where it can be, as slices of the rows
  // searched side by side (three runs of a third each, or 1 to 7 rows).
  const std::vector<std::pair<const char*, SearchSpread>> spreads = {
      {"one walk", {.runs = 1}},
      {"three slices", {.runs = 3, .min_rows = 1}},
      {"a slice a row", {.runs = 8, .min_rows = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto want = git_rows(t, log, c.git_args);
    // Only "1.*" may find nothing: read as a pattern it would match many messages. The other cases
    // must have hits, so none passes by comparing two empty lists.
    EXPECT_EQ(want.empty(), c.filter.text == "1.*");
    if (c.filter.text == "(A|B) [X]* ^c++ \\D.") {
      EXPECT_EQ(want, (std::vector<std::uint32_t>{0}));
    }
    if (c.filter.text == "CHANGE") {
      // Every generated message begins with "change", so the one row missing is the commit with
      // the price.
      EXPECT_EQ(want.size(), log.size() - 1);
    }
    for (const auto& [how, spread] : spreads) {
      SCOPED_TRACE(how);
      auto got = log.search(r, c.filter, nullptr, spread);
      ASSERT_TRUE(got) << got.error().display();
      // The order counts too: slices finish independently, but their hits must come together as
      // ascending rows, without gaps or repeats where two slices meet.
      EXPECT_EQ(*got, want);
    }
  }

  // Nothing given: every row, without git.
  auto every = log.search(r, LogFilter{.text = "   ", .author = "", .path = " "});
  ASSERT_TRUE(every);
  ASSERT_EQ(every->size(), log.size());
  for (std::size_t i = 0; i < every->size(); ++i) EXPECT_EQ((*every)[i], i);
}

TEST(LogSearch, SlicesOfAHistoryThatChangedSinceItWasLoaded) {
  TestRepo t;
  t.git({"fast-import", "--quiet"}, history_stream(4, 60, 3));
  t.git({"reset", "-q", "--hard", "main"});
  t.git({"checkout", "-q", "-b", "gone"});
  for (int i = 0; i < 3; ++i) t.commit("gone change " + std::to_string(i));
  t.git({"checkout", "-q", "main"});
  // Loaded while the branch exists, so the log keeps rows for its three commits after they have
  // left the repository.
  Log log = must_load(t);
  repo::Repo r = handle(t);
  const SearchSpread slices{.runs = 4, .min_rows = 1};

  // A raised cancel stops every slice: no answer, and no walk after them.
  process::Cancel cancel;
  // Raised before the search begins, so the result does not depend on timing.
  cancel.raise();
  auto stopped = log.search(r, LogFilter{.text = "change"}, &cancel, slices);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), git::kCancelled);

  // The branch's commits leave the repository: the slices naming them fail,
  // and one walk of the history as it is now answers.
  t.git({"branch", "-q", "-D", "gone"});
  // The branch is gone, but the reflog of HEAD still names its commits and would keep them through
  // gc. --prune=now then drops them without the usual waiting time.
  t.git({"reflog", "expire", "--expire=now", "--all"});
  t.git({"gc", "-q", "--prune=now"});
  // The first text is held only by the lost commits, so the answer is empty; the second also
  // matches commits that remain. The numbers returned are still rows of the log loaded earlier.
  for (const char* text : {"gone change", "change"}) {
    SCOPED_TRACE(text);
    auto got = log.search(r, LogFilter{.text = text}, nullptr, slices);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, git_rows(t, log, {"-i", "-F", std::string("--grep=") + text}));
  }
}

TEST(LogSearch, EachRunLeadsASessionOfItsOwn) {
  TestRepo t;
  t.git({"fast-import", "--quiet"}, history_stream(6, 40, 3));
  t.git({"reset", "-q", "--hard", "main"});
  Log log = must_load(t);
  testing::TempDir bin;
  const auto seen = bin.path() / "seen";
  ASSERT_NO_FATAL_FAILURE(write_session_probe(bin.path(), seen, "log"));
  {
    testing::PathFirst first(bin.path());
    // Three slices, then one walk (a path is searched by walking).
    auto sliced = log.search(handle(t), LogFilter{.text = "change"}, nullptr,
                             SearchSpread{.runs = 3, .min_rows = 1});
    ASSERT_TRUE(sliced) << sliced.error().display();
    auto walked = log.search(handle(t), LogFilter{.path = "dir1"});
    ASSERT_TRUE(walked) << walked.error().display();
  }
  std::vector<bool> leader;
  for (const ProbedRun& run : probed_runs(seen)) leader.push_back(run.pid == run.sid);
  // Three slices and one walk make four runs, each leading its session. A slice that failed would
  // add a fifth run, as one walk would then follow.
  EXPECT_EQ(leader, std::vector<bool>(4, true));
}

TEST(LogSearch, ObjectNamePrefix) {
  TestRepo t;
  t.git({"fast-import", "--quiet"}, history_stream(5, 300, 4));
  t.git({"reset", "-q", "--hard", "main"});
  Log log = must_load(t);
  repo::Repo r = handle(t);
  // A row's own prefix, used as search text; a message also names it.
  const std::string oid = log.row(40).oid;
  std::string prefix = oid.substr(0, 4);
  t.git({"commit", "-q", "--allow-empty", "-m", "mentions " + prefix});
  // The new commit shifts the rows, so the log is loaded again and the rows with the prefix are
  // looked up afresh instead of reusing 40.
  log = must_load(t);

  std::vector<std::uint32_t> by_prefix;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log.row(i).oid.starts_with(prefix)) by_prefix.push_back(std::uint32_t(i));
  }
  ASSERT_FALSE(by_prefix.empty());
  auto by_message = git_rows(t, log, {"-i", "-F", "--grep=" + prefix});
  // Makes sure that no other message holds these four digits, so the hits by message and by name
  // can be told apart below.
  ASSERT_EQ(by_message, (std::vector<std::uint32_t>{0}));

  std::vector<std::uint32_t> both = by_prefix;
  // The result is both kinds of hit together. Row 0 goes in front, which keeps the numbers
  // ascending.
  both.insert(both.begin(), 0);
  std::string upper = prefix;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& text : {prefix, upper}) {
    auto got = log.search(r, LogFilter{.text = text});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, both) << text;
  }
  // Three characters: messages only; with an author: only what git finds.
  auto short_text = log.search(r, LogFilter{.text = prefix.substr(0, 3)});
  ASSERT_TRUE(short_text);
  EXPECT_EQ(*short_text, git_rows(t, log, {"-i", "-F", "--grep=" + prefix.substr(0, 3)}));
  auto with_author = log.search(r, LogFilter{.text = prefix, .author = "TEST author"});
  ASSERT_TRUE(with_author);
  // The new commit is the one by this author that mentions the prefix. The commit whose name
  // begins with it was written by a generated author and must stay out.
  EXPECT_EQ(*with_author, (std::vector<std::uint32_t>{0}));
}

TEST(LogSearch, PathsAreLiteralUnlessTheyHoldWildcards) {
  TestRepo t;
  std::string bracket = t.commit("bracket", {{"a[b].txt", "1"}});
  t.commit("plain", {{"ab.txt", "1"}});
  std::string dash = t.commit("dash", {{"-n1", "1"}});
  std::string magic = t.commit("magic", {{":(glob)x", "1"}});
  Log log = must_load(t);
  repo::Repo r = handle(t);
  // Gives the hits as commit names, so the expectations do not depend on row numbers. A failed
  // search is recorded and then counts as no hits.
  auto rows_of = [&](const std::string& path) {
    auto got = log.search(r, LogFilter{.path = path});
    EXPECT_TRUE(got) << path;
    std::vector<std::string> oids;
    for (auto i : got.value_or(std::vector<std::uint32_t>{})) oids.push_back(log.row(i).oid);
    return oids;
  };
  // Brackets alone do not make a path a pattern. Taken as one, a[b].txt would match ab.txt and
  // miss the file that really has this name.
  EXPECT_EQ(rows_of("a[b].txt"), (std::vector<std::string>{bracket}));
  // The leading dash must not turn the path into an option that limits the log to one commit.
  EXPECT_EQ(rows_of("-n1"), (std::vector<std::string>{dash}));
  // Here the prefix is part of the file's name, though git would normally read it as pathspec
  // magic and look for "x".
  EXPECT_EQ(rows_of(":(glob)x"), (std::vector<std::string>{magic}));
  // The ? takes "[" and the * takes "]", which matches a[b].txt. ab.txt fails, as its second b is
  // missing after the ?. The next pattern matches both.
  EXPECT_EQ(rows_of("a?b*.txt").size(), 1u);
  EXPECT_EQ(rows_of("a*.txt").size(), 2u);
  EXPECT_EQ(rows_of("missing"), (std::vector<std::string>{}));
}

TEST(FileHistory, RenamesKindsAndCounts) {
  TestRepo t;
  std::string add = t.commit("add", {{"old.txt", "1\n2\n3\n"}});
  t.commit("edit", {{"old.txt", "1\n2\n3\n4\n5\n"}});
  t.git({"mv", "old.txt", "new.txt"});
  t.commit("move");
  t.git({"checkout", "-q", "-b", "side"});
  t.commit("side edit", {{"new.txt", "1\n2\n3\n4\n5\nside\n"}});
  t.git({"checkout", "-q", "main"});
  t.commit("other file", {{"other.txt", "x"}});
  t.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  // The length is given because the text starts with a NUL, at which a plain C string would end.
  // The NUL also makes git treat the file as binary, without line counts.
  t.commit("binary", {{"new.txt", std::string("\0\1\2", 3)}});
  t.git({"rm", "-q", "new.txt"});
  std::string gone = t.commit("delete");

  auto got = file_history(handle(t), "new.txt", 100);
  ASSERT_TRUE(got) << got.error().display();
  std::vector<std::string> seen;
  for (const auto& e : *got) {
    seen.push_back(e.summary + "|" + std::string(status::to_string(e.kind)) + "|" + e.path + "|" +
                   std::to_string(e.additions) + "|" + std::to_string(e.deletions));
    EXPECT_EQ(e.short_oid, e.oid.substr(0, 7));
    EXPECT_EQ(e.author_name, "Test Author");
    EXPECT_EQ(e.author_email, "author@example.com");
    EXPECT_GT(e.time, 1700000000);
  }
  // Each entry has the path the file had at that commit, so the list turns from new.txt to old.txt
  // below the move. The merge and the commit to other.txt are left out, and the edit on the side
  // branch is found through the merge. Binary changes count as 0 and 0, the deletion of the binary
  // content too.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "delete|deleted|new.txt|0|0",
                      "binary|modified|new.txt|0|0",
                      "side edit|modified|new.txt|1|0",
                      "move|renamed|new.txt|0|0",
                      "edit|modified|old.txt|2|0",
                      "add|added|old.txt|3|0",
                  }));
  EXPECT_EQ(got->front().oid, gone);
  EXPECT_EQ(got->back().oid, add);

  auto none = file_history(handle(t), "never-there.txt", 100);
  // A path that was in no commit is an empty history, not an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto one = file_history(handle(t), "new.txt", 0);
  ASSERT_TRUE(one);
  // A limit of 0 is raised to 1, so the newest entry still comes back.
  EXPECT_EQ(one->size(), 1u);
}

TEST(FileHistory, LimitIsCappedAt5000) {
  std::ostringstream s;
  // 5002 commits are two more than the cap, and the request below asks for 10000, so neither the
  // history nor the limit given can explain a result of 5000.
  for (int i = 1; i <= 5002; ++i) {
    std::string content = std::to_string(i) + "\n";
    s << "commit refs/heads/main\nmark :" << i << "\ncommitter C <c@x> " << 1600000000 + i
      << " +0000\ndata 1\nx\n";
    if (i > 1) s << "from :" << i - 1 << "\n";
    // The size includes the newline: commit 12 writes "12" and a newline, 3 bytes. Each commit
    // replaces the whole one-line file.
    s << "M 644 inline f.txt\ndata " << content.size() << "\n" << content << "\n";
  }
  // Made once and shared; this test reads a clone of it.
  const auto made = testing::fast_import_fixture("file-history-5002", s.str());
  testing::TempDir copy;
  testing::sh(copy.path(), {"git", "clone", "-q", "--local", made.string(), "repo"});
  auto got = file_history(handle(copy.path() / "repo"), "f.txt", 10000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 5000u);
  // The newest commit turns the line "5001" into "5002", which is one line added and one deleted.
  EXPECT_EQ(got->front().additions, 1u);
  EXPECT_EQ(got->front().deletions, 1u);
}

}  // namespace
}  // namespace corvalent::log
