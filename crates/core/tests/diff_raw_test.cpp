// ctest-label: git
#include <gtest/gtest.h>

#include <filesystem>

#include "corvalent/diff.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using diff::ChangeKind;
using testing::handle;
using testing::TestRepo;

// The CRLF endings make the tests below notice a carriage return lost in parsing or in a patch.
std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

// Two changes far apart: two hunks.
std::string edited(const std::string& base) {
  std::string s = base;
  s.replace(s.find("line 3\r\n"), 8, "line three\r\n");
  s.replace(s.find("line 27\r\n"), 9, "line 27\r\nnew\r\n");
  return s;
}

// Runs every test twice, the second time with git settings that change what a plain git diff
// prints: path prefixes, blank context lines, colours, context size, even the diff program. The
// expectations are the same in both runs, so raw_file must not depend on the user's config.
class RawFile : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      for (auto [k, v] :
           std::vector<std::pair<std::string, std::string>>{{"diff.noprefix", "true"},
                                                            {"diff.mnemonicPrefix", "true"},
                                                            {"diff.suppressBlankEmpty", "true"},
                                                            {"diff.external", "/bin/false"},
                                                            {"color.diff", "always"},
                                                            {"diff.context", "0"}}) {
        r.git({"config", k, v});
      }
    }
  }
  TestRepo r;
};

// Takes the path a user's "stage this hunk" would: read the unstaged diff, build a patch of one
// hunk, apply it to the index, then read the staged side back. The names need quoting or a
// trailing TAB in git's headers, apart from the plain one.
TEST_P(RawFile, HunkPatchStagesExactlyThatHunk) {
  std::string base = numbered(1, 30);
  for (std::string path : {"a b.txt", "q\"uote.txt", "plain.txt"}) {
    r.commit("base " + path, {{path, base}});
    r.write(path, edited(base));
    auto got = diff::raw_file(handle(r), path, false);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    auto& [file, kind] = *got;
    EXPECT_EQ(kind, ChangeKind::Modified);
    EXPECT_EQ(file.path, path);
    ASSERT_EQ(file.hunks.size(), 2u) << path;

    std::vector<std::size_t> second{1};
    r.git({"apply", "--cached", "-"}, file.patch(second));
    std::string staged = r.git({"show", ":" + path});
    std::string want = base;
    want.replace(want.find("line 27\r\n"), 9, "line 27\r\nnew\r\n");
    EXPECT_EQ(staged, want) << path;

    auto index_side = diff::raw_file(handle(r), path, true);
    ASSERT_TRUE(index_side.has_value());
    EXPECT_EQ(index_side->first.hunks.size(), 1u);
    auto fd = diff::to_file_diff(index_side->first, index_side->second);
    EXPECT_EQ(fd.additions, 1u);
    // The inserted line plus 3 before and 3 after makes 7, even with diff.context set to 0.
    EXPECT_EQ(fd.hunks.at(0).lines.size(), 7u) << "three lines of context on each side";
    // The reset must come first: checkout copies from the index, which would otherwise still hold
    // the staged line.
    r.git({"reset", "-q"});
    r.git({"checkout", "--", path});
  }
}

// With diff.suppressBlankEmpty git writes an empty context line without its leading space, and the
// parser drops such bare lines. The hunk would then be shorter than its header says and would not
// apply.
TEST_P(RawFile, EmptyContextLinesSurviveInPatches) {
  std::string base = "a\n\n\nb\n\n\nc\n\n\nd\n";
  r.commit("blank", {{"blank.txt", base}});
  r.write("blank.txt", "a\n\n\nB\n\n\nc\n\n\nd\n");
  auto got = diff::raw_file(handle(r), "blank.txt", false);
  ASSERT_TRUE(got.has_value());
  std::vector<std::size_t> all{0};
  r.git({"apply", "--cached", "--check", "-"}, got->first.patch(all));
  // Starts at 1 to pass over the @@ header.
  for (std::size_t i = 1; i < got->first.hunks.at(0).lines.size(); ++i) {
    EXPECT_FALSE(got->first.hunks[0].lines[i].empty());
  }
}

TEST_P(RawFile, UntrackedRenamedDeletedAndUnlisted) {
  r.commit("base", {{"old name.txt", numbered(1, 10)}, {"del.txt", "x\n"}, {"same.txt", "s\n"}});
  auto repo = handle(r);

  r.write("new \"file\".txt", "n1\nn2\n");
  auto untracked = diff::raw_file(repo, "new \"file\".txt", false);
  ASSERT_TRUE(untracked.has_value()) << untracked.error().display();
  EXPECT_EQ(untracked->second, ChangeKind::Untracked);
  // The kind has to be right in the raw file as well as beside it, since to_file_diff puts the raw
  // file's own kind before the one passed in.
  EXPECT_EQ(untracked->first.kind, ChangeKind::Untracked);
  EXPECT_EQ(untracked->first.path, "new \"file\".txt");
  auto fd = diff::to_file_diff(untracked->first, untracked->second);
  EXPECT_EQ(fd.kind, ChangeKind::Untracked);
  EXPECT_EQ(fd.additions, 2u);

  r.git({"mv", "old name.txt", "new name.txt"});
  // git mv changes the index, so the rename is on the staged side and is asked for by its new
  // name.
  auto renamed = diff::raw_file(repo, "new name.txt", true);
  ASSERT_TRUE(renamed.has_value()) << renamed.error().display();
  EXPECT_EQ(renamed->second, ChangeKind::Renamed);
  EXPECT_EQ(renamed->first.kind, ChangeKind::Renamed);
  EXPECT_EQ(renamed->first.old_path, std::optional<std::string>("old name.txt"));

  std::filesystem::remove(r.path() / "del.txt");
  auto deleted = diff::raw_file(repo, "del.txt", false);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->second, ChangeKind::Deleted);
  EXPECT_EQ(deleted->first.path, "del.txt");
  EXPECT_EQ(deleted->first.old_path, std::nullopt);

  auto same = diff::raw_file(repo, "same.txt", false);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->second, ChangeKind::Modified);
  // A file with no changes is a success with no header and no hunks, unlike the path outside the
  // repository below, which gives a git error.
  EXPECT_EQ(same->first,
            (diff::RawFile{{}, {}, "same.txt", std::nullopt, false, std::nullopt, "same.txt"}));

  auto outside = diff::raw_file(repo, "../elsewhere.txt", false);
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().is<error::Git>());
}

TEST_P(RawFile, BinaryAndUnbornBranch) {
  // The length is needed because the text starts with a zero byte, where a plain C string would
  // end. That byte also makes git treat the file as binary. Nothing is committed yet, so the
  // staged side has no HEAD to compare with.
  r.write("bin.dat", std::string("\0\1\2", 3));
  r.git({"add", "bin.dat"});
  auto staged = diff::raw_file(handle(r), "bin.dat", true);
  ASSERT_TRUE(staged.has_value()) << staged.error().display();
  EXPECT_EQ(staged->second, ChangeKind::Added);
  EXPECT_TRUE(staged->first.binary);
  EXPECT_TRUE(staged->first.hunks.empty());
  EXPECT_EQ(staged->first.kind, ChangeKind::Added);
}

// As a git pathspec ":(glob)x.txt" would match x.txt, and "-p" reads like an option. x.txt is
// changed too, so a wrong match would show "plain changed".
TEST_P(RawFile, PathsAreLiteralNotPatterns) {
  r.commit("base", {{":(glob)x.txt", "magic\n"}, {"x.txt", "plain\n"}, {"-p", "dash\n"}});
  r.write(":(glob)x.txt", "magic changed\n");
  r.write("x.txt", "plain changed\n");
  r.write("-p", "dash changed\n");
  for (std::string path : {":(glob)x.txt", "-p"}) {
    auto got = diff::raw_file(handle(r), path, false);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    ASSERT_EQ(got->first.hunks.size(), 1u) << path;
    // Drops the "+" from the last hunk line and the final newline from the file before comparing
    // them.
    EXPECT_EQ(got->first.hunks[0].lines.back().substr(1),
              r.read(path).substr(0, r.read(path).size() - 1));
  }
}

INSTANTIATE_TEST_SUITE_P(UserConfig, RawFile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hostile" : "Plain"; });

}  // namespace
}  // namespace corvalent
