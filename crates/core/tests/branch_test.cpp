// ctest-label: git
#include "corvalent/branch.hpp"

#include <gtest/gtest.h>

#include <array>

#include "corvalent/git.hpp"
#include "corvalent/refs.hpp"
#include "corvalent/undo.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using namespace std::string_literals;

using branch::BranchKind;
using testing::handle;
using testing::TestRepo;
using testing::trimmed;

// Tests listing, creating, deleting, switching and checking out branches, mostly by calling the
// branch functions on real repositories and then asking git itself what state they left. The
// parser test needs no repository: it builds the two listings by hand and passes them through
// parse_list and add_distances in that order. The tests that need a remote share a fixture with an
// origin already fetched. Refused calls are checked for their side effects too: names that look
// like options must leave no branch made or deleted.
bool git_ok(const TestRepo& r, const git::Args& args) {
  return git::try_run(r.str(), args).has_value();
}

// The kind is part of the key, because a local branch may bear the same name as a remote one, such
// as "origin/topic". The pointer leads into the given vector and holds only while that vector
// lives unchanged; null means not found.
const branch::Branch* find(const std::vector<branch::Branch>& all, std::string_view name,
                           BranchKind kind) {
  for (const auto& b : all) {
    if (b.name == name && b.kind == kind) return &b;
  }
  return nullptr;
}

TEST(BranchParse, ReadsNamesUpstreamsAndCounts) {
  // The listing of every ref, and apart from it the distances git counts.
  std::string out, distances;
  // Adds one ref to both texts, so the listing and the distances stay in step. In the listing, a
  // NUL separates fields and a newline ends the record.
  auto line = [&](std::string ref, std::string up, std::string track, std::string head) {
    std::array<std::string, refs::kFields> f;
    f[refs::kListed] = "1111 " + ref;
    f[refs::kUpstream] = up.empty() ? "" : "refs/remotes/" + up;
    f[refs::kHead] = head;
    // The NUL is built as a one-character string, because the literal "\0" would convert to an
    // empty one.
    for (std::size_t i = 0; i < f.size(); ++i) out += (i ? std::string(1, '\0') : "") + f[i];
    out += '\n';
    distances += ref + '\0' + track + '\n';
  };
  line("refs/remotes/origin/main", "", "", "");
  line("refs/heads/main", "origin/main", "ahead 3, behind 1", "*");
  line("refs/heads/gone", "origin/gone", "gone", "");
  line("refs/heads/ahead", "origin/ahead", "ahead 2", "");
  // The two counts are read separately: "ahead x" gives 0, while "behind +4" still gives 4.
  line("refs/heads/junk", "origin/junk", "ahead x, behind +4", "");
  line("refs/remotes/origin/HEAD", "", "", "");
  // With no remote's name before it, this ref is not a remote's HEAD pointer, so it is kept as a
  // branch called HEAD.
  line("refs/remotes/HEAD", "", "", "");
  line("refs/tags/v1", "", "", "");
  // This record lacks fields and must be dropped. The s suffix keeps the NULs inside the literal,
  // where a plain C string would end at the first.
  out += "1111 refs/heads/short\0x\0\n"s;
  // The first entry belongs to the dropped record; a distance for an unlisted branch must not add
  // one.
  distances += "refs/heads/short\0ahead 9, behind 9\n"s + "refs/remotes/origin/main\0ahead 5\n";

  auto all = branch::parse_list(out);
  branch::add_distances(all, distances);
  // Four local and two remote branches remain out of nine records: origin/HEAD, the tag and the
  // short record are gone.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0].name, "main");
  EXPECT_TRUE(all[0].current);
  EXPECT_EQ(all[0].upstream, "origin/main");
  EXPECT_EQ(all[0].ahead, 3u);
  EXPECT_EQ(all[0].behind, 1u);
  EXPECT_EQ(all[1].name, "gone");
  EXPECT_EQ(all[1].upstream, "origin/gone");
  // An upstream that is gone keeps its name but counts nothing in either direction.
  EXPECT_EQ(all[1].ahead + all[1].behind, 0u);
  EXPECT_EQ(all[2].ahead, 2u);
  EXPECT_EQ(all[2].behind, 0u);
  EXPECT_EQ(all[3].ahead, 0u);
  EXPECT_EQ(all[3].behind, 4u);
  // Local branches first; a remote's HEAD pointer is skipped.
  EXPECT_EQ(all[4].name, "origin/main");
  EXPECT_EQ(all[4].kind, BranchKind::Remote);
  EXPECT_FALSE(all[4].upstream);
  EXPECT_EQ(all[5].name, "HEAD");
}

// A repository with an origin holding main and topic, fetched.
struct Cloned {
  TestRepo origin{true};
  TestRepo r;
  std::string first;
  Cloned() {
    first = r.commit("first", {{"a.txt", "a\n"}});
    r.git({"remote", "add", "origin", origin.str()});
    // The -u flag gives main its upstream. The next push creates topic on the origin alone, so
    // here it is known only as origin/topic.
    r.git({"push", "-q", "-u", "origin", "main"});
    r.git({"push", "-q", "origin", "main:topic"});
    r.git({"fetch", "-q", "origin"});
  }
};

TEST(BranchList, CountsAheadAndBehindTheUpstream) {
  Cloned c;
  // One commit on the remote that main lacks, two local ones it lacks.
  TestRepo other;
  // The other repository starts from the origin's main, so that its own push is accepted as a
  // fast-forward.
  other.git({"pull", "-q", c.origin.str(), "main"});
  other.commit("remote side", {{"r.txt", "r\n"}});
  other.git({"push", "-q", c.origin.str(), "main"});
  c.r.commit("local 1", {{"l.txt", "1\n"}});
  c.r.commit("local 2", {{"l.txt", "2\n"}});
  // Git counts against the remote-tracking ref, which learns of the other side's commit only
  // through this fetch.
  c.r.git({"fetch", "-q", "origin"});

  auto all = branch::list(handle(c.r));
  ASSERT_TRUE(all) << all.error().message();
  const auto* main = find(*all, "main", BranchKind::Local);
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->current);
  EXPECT_EQ(main->oid, c.r.head());
  EXPECT_EQ(main->upstream, "origin/main");
  EXPECT_EQ(main->ahead, 2u);
  EXPECT_EQ(main->behind, 1u);
  EXPECT_TRUE(find(*all, "origin/topic", BranchKind::Remote));
  EXPECT_FALSE(find(*all, "origin/HEAD", BranchKind::Remote));
}

TEST(BranchCreate, CreatesOrRefusesTheName) {
  TestRepo r;
  std::string first = r.commit("first", {{"a.txt", "a\n"}});
  std::string second = r.commit("second", {{"a.txt", "b\n"}});
  auto repo = handle(r);

  // With no start point the branch begins at HEAD, the second commit, and without checkout HEAD
  // stays on main.
  ASSERT_TRUE(branch::create(repo, "plain", std::nullopt, false));
  EXPECT_EQ(trimmed(r.git({"rev-parse", "plain"})), second);
  EXPECT_EQ(trimmed(r.git({"symbolic-ref", "--short", "HEAD"})), "main");

  // The start point is the older commit, so both the branch and the checked-out commit must move
  // back to it.
  ASSERT_TRUE(branch::create(repo, "work", first, true));
  EXPECT_EQ(trimmed(r.git({"symbolic-ref", "--short", "HEAD"})), "work");
  EXPECT_EQ(r.head(), first);

  // Names git rejects, and names that would be read as options.
  for (std::string bad : {"a..b", "has space", "-f", "--force", "-D", ""}) {
    auto got = branch::create(repo, bad, std::nullopt, false);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(), "\u201c" + bad + "\u201d isn't a valid branch name.");
  }
  // A start point that looks like an option is a revision, never an option:
  // read as one, "--no-track" would quietly create the branch at HEAD.
  for (bool checkout : {false, true}) {
    EXPECT_FALSE(branch::create(repo, "orphan", std::string("--no-track"), checkout));
  }
  // The full list of branches shows that none of the refused calls above left one behind.
  EXPECT_EQ(trimmed(r.git({"for-each-ref", "--format=%(refname:short)", "refs/heads"})),
            "main\nplain\nwork");
  EXPECT_EQ(trimmed(r.git({"symbolic-ref", "--short", "HEAD"})), "work");
}

TEST(BranchDelete, DeletesAndUndoRecreatesAtTheSameCommit) {
  TestRepo r;
  r.commit("first", {{"a.txt", "a\n"}});
  r.git({"branch", "feature"});
  std::string tip = r.head();
  auto repo = handle(r);

  ASSERT_TRUE(branch::delete_branch(repo, "feature"));
  EXPECT_FALSE(git_ok(r, {"rev-parse", "-q", "--verify", "refs/heads/feature"}));
  auto entries = undo::list(repo);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "Delete branch feature");
  // The branch is gone by now, so undo must bring it back at the very commit it pointed to.
  ASSERT_TRUE(undo::undo(repo, entries[0].id));
  EXPECT_EQ(trimmed(r.git({"rev-parse", "refs/heads/feature"})), tip);

  // Unmerged work is refused and kept; so is the checked-out branch.
  r.git({"switch", "-q", "-c", "loose"});
  r.commit("loose end", {{"b.txt", "b\n"}});
  r.git({"switch", "-q", "main"});
  auto unmerged = branch::delete_branch(repo, "loose");
  ASSERT_FALSE(unmerged);
  EXPECT_EQ(unmerged.error().code(), "notMerged");
  EXPECT_FALSE(branch::delete_branch(repo, "main"));
  auto missing = branch::delete_branch(repo, "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "git");
  // Option-like names delete nothing.
  for (std::string bad : {"-D", "--all"}) EXPECT_FALSE(branch::delete_branch(repo, bad)) << bad;
  EXPECT_EQ(trimmed(r.git({"for-each-ref", "--format=%(refname:short)", "refs/heads"})),
            "feature\nloose\nmain");
  // Undoing used up the one entry, and the refused deletions recorded none.
  EXPECT_TRUE(undo::list(repo).empty());
}

TEST(BranchSwitch, PrefersLocalThenTracksARemoteBranch) {
  Cloned c;
  auto repo = handle(c.r);
  // A local branch whose name equals a remote-tracking one wins.
  c.r.git({"branch", "origin/topic"});
  ASSERT_TRUE(branch::switch_branch(repo, "origin/topic"));
  EXPECT_EQ(trimmed(c.r.git({"symbolic-ref", "HEAD"})), "refs/heads/origin/topic");
  c.r.git({"switch", "-q", "main"});
  // With the local namesake removed, the same argument now has to fall through to the remote
  // branch.
  c.r.git({"branch", "-D", "origin/topic"});

  ASSERT_TRUE(branch::switch_branch(repo, "origin/topic"));
  // The new local branch drops the remote's name: "origin/topic" becomes "topic", with the remote
  // branch as its upstream.
  EXPECT_EQ(trimmed(c.r.git({"symbolic-ref", "--short", "HEAD"})), "topic");
  EXPECT_EQ(trimmed(c.r.git({"rev-parse", "--abbrev-ref", "topic@{upstream}"})), "origin/topic");

  ASSERT_TRUE(branch::switch_branch(repo, "main"));
  auto none = branch::switch_branch(repo, "nowhere");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "There's no branch called nowhere.");
  // A name that looks like an option is looked up like other names and reported as missing.
  auto dash = branch::switch_branch(repo, "-c");
  ASSERT_FALSE(dash);
  EXPECT_EQ(dash.error().message(), "There's no branch called -c.");
}

TEST(BranchCheckoutRemote, CreatesATrackingBranchOnce) {
  Cloned c;
  auto repo = handle(c.r);
  // A slash within the branch name shows that only "origin/" is cut off, leaving "feature/x".
  c.r.git({"push", "-q", "origin", "main:feature/x"});
  c.r.git({"fetch", "-q", "origin"});

  // A local name of spaces only falls back to the remote branch's name.
  ASSERT_TRUE(branch::checkout_remote(repo, "origin/feature/x", std::string("   ")));
  EXPECT_EQ(trimmed(c.r.git({"symbolic-ref", "--short", "HEAD"})), "feature/x");
  auto all = branch::list(repo);
  ASSERT_TRUE(all);
  const auto* b = find(*all, "feature/x", BranchKind::Local);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->upstream, "origin/feature/x");
  EXPECT_TRUE(b->current);

  // The first call made the local branch, so a second one must refuse, not reset it.
  auto again = branch::checkout_remote(repo, "origin/feature/x", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "There's already a local branch called feature/x. Switch to it, or pick another name.");

  // Spaces around a chosen name are trimmed before it is used.
  ASSERT_TRUE(branch::checkout_remote(repo, "origin/topic", std::string(" mine ")));
  EXPECT_EQ(trimmed(c.r.git({"symbolic-ref", "--short", "HEAD"})), "mine");

  for (std::string bad : {"-f", "--detach"}) {
    auto got = branch::checkout_remote(repo, "origin/topic", bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(), "\u201c" + bad + "\u201d isn't a valid branch name.");
  }
  // A remote-branch argument that looks like an option stays a revision.
  EXPECT_FALSE(branch::checkout_remote(repo, "--no-track", std::string("other")));
  EXPECT_FALSE(git_ok(c.r, {"rev-parse", "-q", "--verify", "refs/heads/other"}));
  EXPECT_EQ(trimmed(c.r.git({"symbolic-ref", "--short", "HEAD"})), "mine");
}

}  // namespace
}  // namespace corvalent
