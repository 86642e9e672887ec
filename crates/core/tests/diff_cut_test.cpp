// ctest-label: git
// A file's diff read alone (its status row asked of git for that path only)
// and a long diff cut to its start with the counts of the whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "corvalent/diff.hpp"
#include "corvalent/status.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using diff::ChangeKind;
using status::ChangeSide;
using testing::handle;
using testing::TestRepo;

std::string lines(int from, int to, const std::string& word = "line") {
  std::string s;
  for (int i = from; i <= to; ++i) s += word + " " + std::to_string(i) + "\n";
  return s;
}

std::size_t line_count(const diff::FileDiff& d) {
  std::size_t n = 0;
  for (const auto& h : d.hunks) n += h.lines.size();
  return n;
}

// Every row of a mixed work tree: the row asked for alone is the row of the
// whole status, and the file's diff counts what the status counts.
TEST(FileDiff, EachRowAloneMatchesTheWholeStatus) {
  TestRepo r;
  r.commit("base", {{"mod.txt", lines(1, 40)},
                    {"old name.txt", lines(1, 30, "kept")},
                    {"del.txt", "gone\n"},
                    {"both.txt", lines(1, 20)},
                    {"dir/deep.txt", "a\nb\n"}});
  auto repo = handle(r);
  r.write("mod.txt", lines(1, 10) + "changed\n" + lines(12, 40) + "tail\n");
  r.git({"mv", "old name.txt", "new name.txt"});
  std::filesystem::remove(r.path() / "del.txt");
  r.write("both.txt", lines(1, 5) + lines(7, 20));
  r.git({"add", "both.txt"});
  r.write("both.txt", lines(1, 5) + lines(7, 19) + "end\n");
  r.write("dir/deep.txt", "a\nB\nc\n");
  r.write("untracked/new file.txt", "one\ntwo\nthree\n");

  auto rows = status::changes(repo);
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  ASSERT_EQ(rows->size(), 7u);
  auto bare = status::changes(repo, {.counts = false});
  ASSERT_TRUE(bare.has_value());
  ASSERT_EQ(bare->size(), rows->size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& row = (*rows)[i];
    SCOPED_TRACE(row.path + (row.side == ChangeSide::Staged ? " staged" : " unstaged"));
    auto uncounted = row;
    uncounted.additions.reset();
    uncounted.deletions.reset();
    EXPECT_EQ((*bare)[i], uncounted) << "the list without counts has the same rows";

    auto alone = status::path_row(repo, row.path, row.side);
    ASSERT_TRUE(alone.has_value()) << alone.error().display();
    EXPECT_EQ(*alone, std::optional(uncounted));

    auto fd = diff::file_diff(repo, row.path, row.side == ChangeSide::Staged);
    ASSERT_TRUE(fd.has_value()) << fd.error().display();
    ASSERT_TRUE(row.additions.has_value());
    EXPECT_EQ(fd->additions, *row.additions);
    EXPECT_EQ(fd->deletions, *row.deletions);
    EXPECT_FALSE(fd->truncated);
    EXPECT_EQ(fd->kind, row.kind);
    if (row.old_path) {
      EXPECT_EQ(fd->old_path, row.old_path);
    }
  }
  EXPECT_EQ(*status::path_row(repo, "mod.txt", ChangeSide::Staged), std::nullopt);
  EXPECT_EQ(*status::path_row(repo, "dir/deep.txt", ChangeSide::Staged), std::nullopt);
}

// The page form read as git writes it is the one made from the raw file.
TEST(FileDiff, ReadWholeIsThePageFormOfTheRawFile) {
  TestRepo r;
  r.commit("base", {{"a.txt", lines(1, 200)}});
  r.write("a.txt", lines(1, 50) + lines(52, 120) + "new\n" + lines(121, 200, "edit"));
  auto repo = handle(r);
  auto raw = diff::raw_file(repo, "a.txt", false);
  ASSERT_TRUE(raw.has_value());
  auto want = diff::to_file_diff(raw->first, raw->second);
  for (std::size_t keep : {diff::kShownDiffBytes, diff::kWholeDiff}) {
    auto got = diff::file_diff(repo, "a.txt", false, keep);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(*got, want);
  }
}

// A long diff keeps lines up to the budget, in one unbroken start, and counts
// every line; asked for whole it has them all. The same for a commit's file.
TEST(FileDiff, LongDiffIsCutWithTheWholeCounts) {
  TestRepo r;
  r.commit("base", {{"big.txt", lines(1, 3000)}, {"other.txt", "x\n"}});
  // Changes all over the file: many hunks, so the cut also drops whole hunks.
  std::string edited;
  for (int i = 1; i <= 3000; ++i) {
    edited += (i % 10 == 0 ? "changed " : "line ") + std::to_string(i) + "\n";
  }
  r.write("big.txt", edited);
  r.write("other.txt", lines(1, 500));
  auto repo = handle(r);
  auto whole = diff::file_diff(repo, "big.txt", false, diff::kWholeDiff);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->truncated);
  EXPECT_EQ(whole->additions, 300u);
  EXPECT_EQ(whole->deletions, 300u);

  const std::string commit = r.commit("edit");
  struct Case {
    const char* what;
    std::function<Result<diff::FileDiff>(std::size_t)> read;
  };
  const Case cases[] = {
      {"work tree",
       [&](std::size_t keep) {
         r.write("big.txt", lines(1, 3000));  // every tenth line changed back
         return diff::file_diff(repo, "big.txt", false, keep);
       }},
      {"commit",
       [&](std::size_t keep) { return diff::commit_file_diff(repo, commit, "big.txt", keep); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto all = c.read(diff::kWholeDiff);
    ASSERT_TRUE(all.has_value()) << all.error().display();
    ASSERT_FALSE(all->truncated);
    auto cut = c.read(2000);
    ASSERT_TRUE(cut.has_value()) << cut.error().display();
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(cut->additions, all->additions);
    EXPECT_EQ(cut->deletions, all->deletions);
    EXPECT_EQ(cut->path, "big.txt") << "the other file's lines are not this one's";
    ASSERT_FALSE(cut->hunks.empty());
    EXPECT_LT(cut->hunks.size(), all->hunks.size());
    EXPECT_LT(line_count(*cut), line_count(*all));
    // What is kept is the whole diff's start, line for line.
    for (std::size_t h = 0; h < cut->hunks.size(); ++h) {
      const auto& kept = cut->hunks[h];
      const auto& full = all->hunks[h];
      EXPECT_EQ(kept.header, full.header);
      ASSERT_LE(kept.lines.size(), full.lines.size());
      if (h + 1 < cut->hunks.size()) {
        EXPECT_EQ(kept.lines.size(), full.lines.size());
      }
      for (std::size_t l = 0; l < kept.lines.size(); ++l) EXPECT_EQ(kept.lines[l], full.lines[l]);
    }
  }
}

}  // namespace
}  // namespace corvalent
