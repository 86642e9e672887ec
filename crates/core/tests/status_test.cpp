// ctest-label: git
#include "corvalent/status.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "corvalent/text.hpp"
#include "test_repo.hpp"

namespace corvalent::status {
namespace {

using testing::handle;
using testing::TestRepo;
using namespace std::string_literals;
using K = ChangeKind;
using S = ChangeSide;

// Missing counts mean that no count is known, as for binaries and conflicts, which differs from a
// count of 0.
Change row(std::string path, K kind, S side, std::optional<std::uint32_t> add = std::nullopt,
           std::optional<std::uint32_t> del = std::nullopt,
           std::optional<std::string> old_path = std::nullopt) {
  Change c;
  c.path = std::move(path);
  c.old_path = std::move(old_path);
  c.kind = kind;
  c.side = side;
  c.additions = add;
  c.deletions = del;
  return c;
}

// Ends each record with NUL, as git does under -z. The character '\0' is appended, since a "\0"
// literal would add nothing.
std::string z(std::initializer_list<std::string> records) {
  std::string out;
  for (const auto& r : records) out += r + '\0';
  return out;
}

// The fields of a porcelain v2 entry between its two status letters and its path: submodule state,
// three modes and two object ids. A rename has a score such as R100 before the path, which the
// cases add themselves.
const std::string kOrd = " N... 100644 100644 100644 aaaa bbbb ";
const std::string kRen = " N... 100644 100644 100644 aaaa bbbb ";

TEST(StatusParse, BranchHeaders) {
  struct Case {
    std::string name, text;
    std::optional<std::string> head, oid, upstream;
    std::uint32_t ahead, behind;
    bool detached;
  };
  // Each part of a header stands alone: in "+x -2" the ahead count stays 0 and the behind count is
  // still read as 2. One surplus plus before the digits is accepted, so "++4 -+5" gives 4 and 5.
  // Text that isn't a report gives an empty report, not an error.
  const std::vector<Case> cases{
      {"unborn", z({"# branch.oid (initial)", "# branch.head main"}), "main", std::nullopt,
       std::nullopt, 0, 0, false},
      {"detached", z({"# branch.oid abc", "# branch.head (detached)"}), std::nullopt, "abc",
       std::nullopt, 0, 0, true},
      {"upstream", z({"# branch.head main", "# branch.upstream origin/main", "# branch.ab +3 -1"}),
       "main", std::nullopt, "origin/main", 3, 1, false},
      {"bad ahead", z({"# branch.ab +x -2"}), std::nullopt, std::nullopt, std::nullopt, 0, 2,
       false},
      {"extra plus", z({"# branch.ab ++4 -+5"}), std::nullopt, std::nullopt, std::nullopt, 4, 5,
       false},
      {"later wins", z({"# branch.head a", "# branch.head b", "# branch.other x"}), "b",
       std::nullopt, std::nullopt, 0, 0, false},
      {"empty", "", std::nullopt, std::nullopt, std::nullopt, 0, 0, false},
      {"garbage", "not status output at all", std::nullopt, std::nullopt, std::nullopt, 0, 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rep = parse(c.text);
    EXPECT_EQ(rep.head, c.head);
    EXPECT_EQ(rep.oid, c.oid);
    EXPECT_EQ(rep.upstream, c.upstream);
    EXPECT_EQ(rep.ahead, c.ahead);
    EXPECT_EQ(rep.behind, c.behind);
    EXPECT_EQ(rep.detached, c.detached);
    EXPECT_TRUE(rep.changes.empty());
  }
}

TEST(StatusParse, EntryRows) {
  struct Case {
    std::string name, text;
    std::vector<Change> rows;
  };
  // The first status letter makes a staged row and the second an unstaged one, with a dot for no
  // row, so MM gives two rows for one file. Only the staged row of a rename carries the old name,
  // and a copy is shown as a rename. The path is the last field and keeps its spaces; records with
  // too few fields give no row.
  const std::vector<Case> cases{
      {"staged and unstaged",
       z({"1 MM" + kOrd + "a file"}),
       {row("a file", K::Modified, S::Staged), row("a file", K::Modified, S::Unstaged)}},
      {"rename",
       z({"2 R." + kRen + "R100 new name", "old name"}),
       {row("new name", K::Renamed, S::Staged, {}, {}, "old name")}},
      {"rename modified",
       z({"2 RM" + kRen + "R90 new name", "old name"}),
       {row("new name", K::Renamed, S::Staged, {}, {}, "old name"),
        row("new name", K::Modified, S::Unstaged)}},
      {"copy", z({"2 C." + kRen + "C75 b", "a"}), {row("b", K::Renamed, S::Staged, {}, {}, "a")}},
      {"intent to add", z({"1 .A" + kOrd + "x"}), {row("x", K::Added, S::Unstaged)}},
      {"typechange", z({"1 .T" + kOrd + "x"}), {row("x", K::Typechange, S::Unstaged)}},
      {"letters",
       z({"1 AD" + kOrd + "x", "1 TU" + kOrd + "y"}),
       {row("x", K::Added, S::Staged), row("x", K::Deleted, S::Unstaged),
        row("y", K::Typechange, S::Staged), row("y", K::Conflicted, S::Unstaged)}},
      {"unmerged",
       z({"u UU N... 100644 100644 100644 100644 a b c both sides"}),
       {row("both sides", K::Conflicted, S::Unstaged)}},
      {"untracked", z({"? new  file"}), {row("new  file", K::Untracked, S::Unstaged)}},
      {"skipped", z({"! ignored", "#x", "1 M. short", "u UU short", "x y"}), {}},
      // A rename entry with too few fields still consumes its old path.
      {"short rename",
       z({"2 R. short", "? old", "? kept"}),
       {row("kept", K::Untracked, S::Unstaged)}},
      {"non-utf8", z({"? caf\xe9"}), {row("caf\xEF\xBF\xBD", K::Untracked, S::Unstaged)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header in front checks that entries are still found after the branch lines.
    EXPECT_EQ(parse(z({"# branch.head main"}) + c.text).changes, c.rows);
  }
}

// Git's status output has no line counts, so they are cleared before rows are compared with what
// parse() makes of it.
std::vector<Change> without_counts(std::vector<Change> rows) {
  for (auto& c : rows) c.additions = c.deletions = std::nullopt;
  return rows;
}

TEST(StatusChanges, MixedTreeMatchesGit) {
  TestRepo r;
  // The s suffix keeps the bytes after the NUL, which is also what makes git treat the file as
  // binary.
  r.commit("base", {{"bin.dat", "\x01\x02\0\x03"s},
                    {"gone.txt", "1\n2\n"},
                    {"mod.txt", "a\nb\nc\n"},
                    {"old name.txt", "one\ntwo\nthree\nfour\nfive\n"},
                    {"deleted staged.txt", "x\n"}});
  r.git({"mv", "old name.txt", "new name.txt"});
  // Four of the five lines stay the same, well above the 50% similarity git asks for by default,
  // so this still counts as a rename, with one line added and one deleted.
  r.write("new name.txt", "one\ntwo\nthree\nfour\nFIVE\n");
  r.write("bin.dat", "\x04\x05\0\x06\x07"s);
  r.write("mod.txt", "a\nB\nc\nd\n");
  r.git({"add", "new name.txt", "bin.dat", "mod.txt"});
  // Splits mod.txt into two rows. From a, b, c to the index's a, B, c, d is 2 added and 1 deleted;
  // from there to a, B on disk is 0 added and 2 deleted.
  r.write("mod.txt", "a\nB\n");
  r.git({"rm", "-q", "deleted staged.txt"});
  std::filesystem::remove(r.path() / "gone.txt");
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "line\n";
  r.write("notes 12.txt", twelve);
  r.write("blob.bin", "\0\0\0"s);
  r.write("caf\xe9.txt", "1\n2\n");
  r.write("sub dir/inner.txt", "only\n");

  // The reads one after the other and at once give the same rows.
  for (bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "at once" : "one after the other");
    auto rows = changes(handle(r), {.at_once = at_once});
    ASSERT_TRUE(rows) << rows.error().display();
    // Tracked files come first and untracked ones after them, each group by path, with a file's
    // staged row before its unstaged one. The binaries bin.dat and blob.bin have no counts. An
    // untracked file counts all its lines as added.
    const std::vector<Change> want{
        row("bin.dat", K::Modified, S::Staged),
        row("deleted staged.txt", K::Deleted, S::Staged, 0, 1),
        row("gone.txt", K::Deleted, S::Unstaged, 0, 2),
        row("mod.txt", K::Modified, S::Staged, 2, 1),
        row("mod.txt", K::Modified, S::Unstaged, 0, 2),
        row("new name.txt", K::Renamed, S::Staged, 1, 1, "old name.txt"),
        row("blob.bin", K::Untracked, S::Unstaged),
        row("caf\xe9.txt", K::Untracked, S::Unstaged, 2, 0),  // the name's own bytes
        row("notes 12.txt", K::Untracked, S::Unstaged, 12, 0),
        row("sub dir/inner.txt", K::Untracked, S::Unstaged, 1, 0),
    };
    EXPECT_EQ(*rows, want);

    // The rows are exactly those of git's own porcelain output.
    auto own =
        parse(r.git({"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"}));
    // The parser decodes names for display; the rows keep the bytes.
    for (auto& c : *rows) c.path = text::lossy_utf8(c.path);
    // The kinds, sides, old names and order must match git's report. The counts were checked
    // against the fixed list above.
    EXPECT_EQ(without_counts(*rows), own.changes);
    EXPECT_EQ(own.head, "main");
  }
}

// An untracked link counts the one line its diff shows, as git counts it once
// staged: a link to a folder above, a loop of two links, one to a file of
// several lines.
TEST(StatusChanges, UntrackedLinksCountTheirOneLine) {
  TestRepo r;
  r.commit("base", {{"three.txt", "1\n2\n3\n"}});
  namespace fs = std::filesystem;
  fs::create_directories(r.path() / "d");
  // Each link catches a different way of following it: this one leads back to the folder that
  // holds it, the two loops can't be opened at all, and to-three would give 3 lines instead of 1.
  fs::create_symlink("..", r.path() / "d" / "up");
  fs::create_symlink("loop-b", r.path() / "loop-a");
  fs::create_symlink("loop-a", r.path() / "loop-b");
  fs::create_symlink("three.txt", r.path() / "to-three");
  const std::vector<std::string> links{"d/up", "loop-a", "loop-b", "to-three"};

  auto rows = changes(handle(r), {});
  ASSERT_TRUE(rows) << rows.error().display();
  std::vector<Change> want;
  for (const auto& l : links) want.push_back(row(l, K::Untracked, S::Unstaged, 1, 0));
  EXPECT_EQ(*rows, want);

  r.git({"add", "--", "d/up", "loop-a", "loop-b", "to-three"});
  // Git stores a link as a blob holding its target's name, a single line without a line feed, so
  // each one counts 1 added and 0 deleted.
  EXPECT_EQ(r.git({"diff", "--cached", "--numstat"}),
            "1\t0\td/up\n1\t0\tloop-a\n1\t0\tloop-b\n1\t0\tto-three\n");
  rows = changes(handle(r), {});
  ASSERT_TRUE(rows) << rows.error().display();
  want.clear();
  for (const auto& l : links) want.push_back(row(l, K::Added, S::Staged, 1, 0));
  EXPECT_EQ(*rows, want);
}

// Git writes a long report in pieces that cut records anywhere, a rename's
// two records apart too: every row comes whole, with its old name.
TEST(StatusChanges, ALongReportReadAsGitWritesIt) {
  TestRepo r;
  std::vector<std::pair<std::string, std::string>> files;
  // The padding makes the report long: two names for each of 400 renames and one for each of 400
  // untracked files come to 400 * 3 * 150 = 180,000 bytes in padding alone, too much for a single
  // read of a usual pipe.
  const std::string pad(150, 'p');
  for (int i = 0; i < 400; ++i) files.emplace_back("old " + std::to_string(i) + pad, "same\n");
  r.commit("base", files);
  for (int i = 0; i < 400; ++i) {
    r.git({"mv", "old " + std::to_string(i) + pad, "new " + std::to_string(i) + pad});
  }
  for (int i = 0; i < 400; ++i) r.write("untracked " + std::to_string(i) + pad, "u\n");
  // Counts are switched off, as this test is only about putting the records together.
  auto rows = changes(handle(r), {.counts = false});
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 800u);
  std::size_t renamed = 0;
  for (const auto& c : *rows) {
    if (c.kind != K::Renamed) continue;
    ++renamed;
    ASSERT_TRUE(c.old_path && c.path.starts_with("new ")) << c.path;
    // Dropping "old" and "new" leaves the number and the padding, so a row that got its
    // neighbour's old name would fail here.
    EXPECT_EQ(c.old_path->substr(3), c.path.substr(3));
  }
  EXPECT_EQ(renamed, 400u);
  auto own = parse(r.git({"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"}));
  EXPECT_EQ(without_counts(*rows), own.changes);
}

TEST(StatusChanges, UnbornBranchCountsAgainstEmptyTree) {
  TestRepo r;
  // With no commit there is no HEAD to compare with, so the three staged lines count as added
  // against an empty tree.
  r.write("first.txt", "a\nb\nc\n");
  r.git({"add", "first.txt"});
  for (bool at_once : {false, true}) {
    auto rows = changes(handle(r), {.at_once = at_once});
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_EQ(*rows, std::vector<Change>{row("first.txt", K::Added, S::Staged, 3, 0)});
  }
}

TEST(StatusChanges, ConflictHasOneRowWithoutCounts) {
  TestRepo r;
  r.commit("base", {{"f.txt", "base\n"}});
  r.git({"checkout", "-q", "-b", "side"});
  r.commit("side", {{"f.txt", "side\n"}});
  r.git({"checkout", "-q", "main"});
  r.commit("main", {{"f.txt", "main\n"}});
  // A merge that conflicts exits with an error. The closing "true" hides that status from sh(),
  // since the conflict is what the test wants.
  testing::sh(r.path(), {"sh", "-c", "git merge -q side >/dev/null 2>&1; true"});
  auto rows = changes(handle(r));
  ASSERT_TRUE(rows) << rows.error().display();
  // Both branches changed the same line, so f.txt is unmerged. It gives one unstaged row, not one
  // for each side, and no counts.
  EXPECT_EQ(*rows, std::vector<Change>{row("f.txt", K::Conflicted, S::Unstaged)});
}

TEST(StatusChanges, NotARepositoryFails) {
  testing::TempDir dir;
  testing::isolate_git();
  for (bool at_once : {false, true}) {
    // The .git folder named here doesn't exist, so git fails. Both ways of reading must pass that
    // on as an error, because an empty list would look like a clean tree.
    auto rows = changes(repo::Repo{dir.str(), dir.str() + "/.git"}, {.at_once = at_once});
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().is<error::Git>());
  }
}

TEST(StatusNumstat, RenameRecordsAndBinaries) {
  TestRepo r;
  r.commit("base", {{"a.txt", "1\n2\n3\n4\n5\n"}, {"b.bin", "\0x"s}});
  r.git({"mv", "a.txt", "z.txt"});
  r.write("b.bin", "\0y"s);
  r.git({"add", "-A"});
  // Under -z git writes a rename as counts with an empty path, then the old and the new name as
  // records of their own. The result is keyed by the new name.
  auto counts = numstat(r.str(), {"diff", "--cached", "--numstat", "-z", "-M"});
  EXPECT_EQ(counts.size(), 2u);
  // A pure rename has known counts of zero, while the binary below has none at all, since git
  // prints dashes for it.
  EXPECT_EQ(counts["z.txt"], (Counts{std::pair{0u, 0u}}));
  // Checked first because operator[] adds a missing key with an empty value, which would make the
  // next comparison pass without any record for b.bin.
  ASSERT_TRUE(counts.contains("b.bin"));
  EXPECT_EQ(counts["b.bin"], Counts{});
  // A git command that fails gives an empty map, so a caller can't tell it from a diff without
  // changes.
  EXPECT_TRUE(numstat(r.str(), {"diff", "--no-such-option"}).empty());
}

}  // namespace
}  // namespace corvalent::status
