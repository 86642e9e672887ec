// ctest-label: unit
#include <gtest/gtest.h>

#include "corvalent/diff.hpp"

namespace corvalent {
namespace {

using diff::ChangeKind;
using diff::LineKind;

// Every input holds one file, and the expected values are what the diff text itself says. A
// missing value means that no header line gave it, not that parsing failed.
TEST(DiffParse, HeadersGivePathsAndKinds) {
  struct Case {
    const char* name;
    std::string input;
    std::string path;
    // Comes from a --- or "rename from" line, so a modified file has its own name here. It is
    // empty for the added and deleted cases, and where git writes no such line, as for a binary or
    // mode-only change.
    std::optional<std::string> old_path;  // of the raw file
    // Set here by the new file, deleted file and rename lines. A plain edit, a binary change or a
    // mode change leaves it empty, which is why to_file_diff takes a fallback kind.
    std::optional<ChangeKind> kind;
    bool binary;
    std::size_t hunks;
  };
  std::vector<Case> cases = {
      {"modified", "diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n",
       "x", "x", std::nullopt, false, 1},
      {"added",
       "diff --git a/n b/n\nnew file mode 100644\n--- /dev/null\n+++ b/n\n@@ -0,0 +1 @@\n+a\n", "n",
       std::nullopt, ChangeKind::Added, false, 1},
      {"deleted",
       "diff --git a/d b/d\ndeleted file mode 100644\n--- a/d\n+++ /dev/null\n@@ -1 +0,0 @@\n-a\n",
       "d", std::nullopt, ChangeKind::Deleted, false, 1},
      {"pure rename",
       "diff --git a/old b/new\nsimilarity index 100%\nrename from old\nrename to new\n", "new",
       "old", ChangeKind::Renamed, false, 0},
      {"binary",
       "diff --git a/img.png b/img.png\nindex 1..2\nBinary files a/img.png and b/img.png differ\n",
       "img.png", std::nullopt, std::nullopt, true, 0},
      {"mode only", "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n", "run.sh",
       std::nullopt, std::nullopt, false, 0},
      {"mode only, name holding \" b/\"",
       "diff --git a/x b/y b/x b/y\nold mode 100644\nnew mode 100755\n", "x b/y", std::nullopt,
       std::nullopt, false, 0},
      {"space in name: git ends --- and +++ with a TAB",
       "diff --git a/a b.txt b/a b.txt\n--- a/a b.txt\t\n+++ b/a b.txt\t\n@@ -1 +1 @@\n-a\n+b\n",
       "a b.txt", "a b.txt", std::nullopt, false, 1},
      {"quoted names",
       "diff --git \"a/q\\\"t\\\\x\\ty\" \"b/q\\\"t\\\\x\\ty\"\n--- \"a/q\\\"t\\\\x\\ty\"\n"
       "+++ \"b/q\\\"t\\\\x\\ty\"\n@@ -1 +1 @@\n-a\n+b\n",
       "q\"t\\x\ty", "q\"t\\x\ty", std::nullopt, false, 1},
      {"quoted octal bytes, space and TAB",
       "diff --git \"a/caf\\303\\251 x\" \"b/caf\\303\\251 x\"\n--- \"a/caf\\303\\251 x\"\t\n"
       "+++ \"b/caf\\303\\251 x\"\t\n@@ -1 +1 @@\n-a\n+b\n",
       "caf\xc3\xa9 x", "caf\xc3\xa9 x", std::nullopt, false, 1},
      {"quoted rename",
       "diff --git \"a/o\\\"1\" \"b/n\\\"2\"\nsimilarity index 100%\nrename from \"o\\\"1\"\n"
       "rename to \"n\\\"2\"\n",
       "n\"2", "o\"1", ChangeKind::Renamed, false, 0},
      {"quoted mode only", "diff --git \"a/t\\tb\" \"b/t\\tb\"\nold mode 100644\nnew mode 100755\n",
       "t\tb", std::nullopt, std::nullopt, false, 0},
      {"text before the first file is ignored",
       "commit abc\n--- a/zzz\n@@ -1 +1 @@\ndiff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 "
       "@@\n-a\n+b",
       "x", "x", std::nullopt, false, 1},
  };
  for (const auto& c : cases) {
    auto files = diff::parse_raw(c.input);
    ASSERT_EQ(files.size(), 1u) << c.name;
    const auto& f = files[0];
    EXPECT_EQ(f.path, c.path) << c.name;
    EXPECT_EQ(f.old_path, c.old_path) << c.name;
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.binary, c.binary) << c.name;
    EXPECT_EQ(f.hunks.size(), c.hunks) << c.name;
    // The header must start at the first "diff --git", not at the first line of the input. In the
    // last case that is offset 33, past the three lines of a commit text that look partly like a
    // diff.
    EXPECT_EQ(f.header.front(), c.input.substr(c.input.find("diff --git"), f.header.front().size()))
        << c.name;
  }
}

TEST(DiffParse, PageFormPathsAndKinds) {
  auto modified = diff::parse_raw("diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n");
  auto fd = diff::to_file_diff(modified.at(0), ChangeKind::Typechange);
  EXPECT_EQ(fd.path, "x");
  // The raw file has "x" as its old path too, from the --- line. The page form leaves it out here
  // and gives an old path in the rename case below.
  EXPECT_EQ(fd.old_path, std::nullopt);
  EXPECT_EQ(fd.kind, ChangeKind::Typechange) << "fallback kind without a stating header";

  auto deleted = diff::parse_raw(
      "diff --git a/d b/d\ndeleted file mode 100644\n--- a/d\n+++ /dev/null\n@@ -1 +0,0 @@\n-a\n");
  // Modified is passed on purpose although the header says deleted: a kind stated by the header
  // must win over the fallback.
  fd = diff::to_file_diff(deleted.at(0), ChangeKind::Modified);
  EXPECT_EQ(fd.path, "d");
  EXPECT_EQ(fd.old_path, std::nullopt);
  EXPECT_EQ(fd.kind, ChangeKind::Deleted);

  auto renamed = diff::parse_raw("diff --git a/o b/n\nrename from o\nrename to n\n");
  fd = diff::to_file_diff(renamed.at(0), ChangeKind::Modified);
  EXPECT_EQ(fd.path, "n");
  EXPECT_EQ(fd.old_path, std::optional<std::string>("o"));
  EXPECT_EQ(fd.kind, ChangeKind::Renamed);
}

// The raw file is built by hand with a hunk that is nothing but its @@ line, so the four numbers
// can come from that line alone. A missing count reads as 1, a missing start as 0, and a number
// that can't be read as 0. So "-3" gives 3,1 while "-x,y" gives 0,0, and neither is an error.
TEST(DiffParse, HunkRanges) {
  struct Case {
    std::string header;
    std::uint32_t os, ol, ns, nl;
  };
  std::vector<Case> cases = {
      {"@@ -3 +3,2 @@", 3, 1, 3, 2},
      {"@@ -0,0 +1 @@", 0, 0, 1, 1},
      {"@@", 0, 1, 0, 1},
      {"@@ -x,y +7,z @@ int main()", 0, 0, 7, 0},
      {"@@ -10,4 +12,5 @@ with  two spaces", 10, 4, 12, 5},
  };
  for (const auto& c : cases) {
    diff::RawFile f;
    f.header = {"diff --git a/x b/x"};
    f.path = "x";
    // The first entry of a raw hunk's lines is its @@ header; the body follows from index 1.
    f.hunks = {diff::RawHunk{{c.header}}};
    auto fd = diff::to_file_diff(f, ChangeKind::Modified);
    ASSERT_EQ(fd.hunks.size(), 1u);
    const auto& h = fd.hunks[0];
    EXPECT_EQ(h.header, c.header);
    EXPECT_EQ(std::tuple(h.old_start, h.old_lines, h.new_start, h.new_lines),
              std::tuple(c.os, c.ol, c.ns, c.nl))
        << c.header;
  }
}

// Numbering runs two counters from the starts in the @@ line: context moves both, a deletion the
// old one, an addition the new one. In the first hunk "a" is 2/2, "b" is old 3, the two additions
// are new 3 and 4, and so "c" is 4/5.
TEST(DiffParse, LinesAreNumberedAndCounted) {
  std::string input =
      "diff --git a/x b/x\n--- a/x\n+++ b/x\n"
      "@@ -2,3 +2,3 @@ ctx\n a\n-b\n+B\n+\xff\n c\n\\ No newline at end of file\n"
      "@@ -20,2 +21 @@\n-y\n-z\n+Z\n";
  auto files = diff::parse_raw(input);
  ASSERT_EQ(files.size(), 1u);
  // The marker has to stay in the raw hunk, since a patch without it would add a final newline to
  // the file. It is not a line of the file, so the page form below has no row or number for it.
  EXPECT_EQ(files[0].hunks[0].lines.back(), "\\ No newline at end of file");
  auto fd = diff::to_file_diff(files[0], ChangeKind::Modified);
  EXPECT_EQ(fd.additions, 3u);
  EXPECT_EQ(fd.deletions, 3u);
  ASSERT_EQ(fd.hunks.size(), 2u);
  using L = diff::DiffLine;
  // The lone \xff is not valid UTF-8 and becomes U+FFFD, written here as its three UTF-8 bytes.
  std::vector<L> want0 = {
      {LineKind::Ctx, 2, 2, "a"},
      {LineKind::Del, 3, std::nullopt, "b"},
      {LineKind::Add, std::nullopt, 3, "B"},
      {LineKind::Add, std::nullopt, 4, "\xef\xbf\xbd"},
      {LineKind::Ctx, 4, 5, "c"},
  };
  EXPECT_EQ(fd.hunks[0].lines, want0);
  // The counters start afresh from this hunk's own header, at 20 and 21, and do not go on from the
  // first hunk.
  std::vector<L> want1 = {
      {LineKind::Del, 20, std::nullopt, "y"},
      {LineKind::Del, 21, std::nullopt, "z"},
      {LineKind::Add, std::nullopt, 21, "Z"},
  };
  EXPECT_EQ(fd.hunks[1].lines, want1);
  // The raw hunk keeps the invalid byte for patches.
  EXPECT_EQ(files[0].hunks[0].lines[4], "+\xff");
}

// The empty line and "garbage" have no hunk marker in front. They are skipped without ending the
// hunk, so "+b" after them still belongs to it. A new "diff --git" line is what starts the next
// file.
TEST(DiffParse, StrayLinesInHunkAreDroppedAndFilesSplit) {
  std::string input =
      "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n\ngarbage\n+b\n"
      "diff --git a/y b/y\n--- a/y\n+++ b/y\n@@ -1 +1 @@\n-c\n+d\n";
  auto files = diff::parse_raw(input);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].hunks[0].lines, (std::vector<std::string>{"@@ -1 +1 @@", "-a", "+b"}));
  EXPECT_EQ(files[1].path, "y");
  // The three are the diff --git, --- and +++ lines; the @@ line counts as part of the hunk.
  EXPECT_EQ(files[1].header.size(), 3u);
}

// A patch is the file's header followed by the chosen hunks in the order asked for, byte for byte,
// so the invalid \xfe and the no-newline marker must come through unchanged.
TEST(DiffParse, PatchOfChosenHunks) {
  std::string input =
      "diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n"
      "@@ -9 +9 @@\n-\xfe\n+y\n\\ No newline at end of file\n";
  auto f = diff::parse_raw(input).at(0);
  std::string header = "diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n";
  std::string h0 = "@@ -1 +1 @@\n-a\n+b\n";
  std::string h1 = "@@ -9 +9 @@\n-\xfe\n+y\n\\ No newline at end of file\n";
  // Index 7 is past the last hunk and is skipped, while the repeated 1 gives its hunk twice. An
  // empty choice leaves the bare header.
  std::vector<std::size_t> one{1}, all{0, 1}, twice{1, 7, 1}, none{};
  EXPECT_EQ(f.patch(one), header + h1);
  EXPECT_EQ(f.patch(all), input);
  EXPECT_EQ(f.patch(twice), header + h1 + h1);
  EXPECT_EQ(f.patch(none), header);
}

// One leading a/ or b/ is taken off, as is the TAB git puts after names with spaces. A quoted name
// is unquoted too, so its prefix inside the quotes also goes. /dev/null stands for a side that
// does not exist and gives no path.
TEST(DiffParse, HeaderPath) {
  EXPECT_EQ(diff::header_path("/dev/null"), std::nullopt);
  EXPECT_EQ(diff::header_path("a/src/x"), std::optional<std::string>("src/x"));
  EXPECT_EQ(diff::header_path("b/a b\t"), std::optional<std::string>("a b"));
  EXPECT_EQ(diff::header_path("plain"), std::optional<std::string>("plain"));
  EXPECT_EQ(diff::header_path("\"b/x\\ny\""), std::optional<std::string>("x\ny"));
}

}  // namespace
}  // namespace corvalent
