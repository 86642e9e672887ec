// ctest-label: git
// File names git quotes or that are not UTF-8 go through status, diff,
// staging, unstaging, commit details, file history and blame by their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "corvalent/blame.hpp"
#include "corvalent/diff.hpp"
#include "corvalent/log.hpp"
#include "corvalent/stage.hpp"
#include "corvalent/status.hpp"
#include "corvalent/text.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using testing::handle;
using testing::TestRepo;

// Names git prints quoted in diff headers, or that cannot be read as text.
const std::vector<std::string> kNames{
    "bad\xff\xfename.txt",  // not UTF-8
    "new\nline.txt",
    "tab\there.txt",
    "-dash.txt",
    "--all",  // an option of `git add` if it ever became one
};

// NUL-separated names as git lists them.
std::vector<std::string> listed(TestRepo& r, const std::vector<std::string>& args) {
  // The output ends with a NUL, so a plain split would leave an empty last piece; split_nonempty
  // drops it. Sorting lets callers compare against a sorted list without relying on git's order.
  const std::string text = r.git(args);
  std::vector<std::string> out;
  for (auto piece : text::split_nonempty(text, '\0')) out.emplace_back(piece);
  std::ranges::sort(out);
  return out;
}

// Compares the index with HEAD, or with an empty tree while the branch has no commit, so it also
// works in the unborn case.
std::vector<std::string> staged_names(TestRepo& r) {
  return listed(r, {"diff", "--cached", "--name-only", "-z"});
}
// Compares the work tree with the index. Untracked files never show up here, which is why they
// have a listing of their own.
std::vector<std::string> unstaged_names(TestRepo& r) {
  return listed(r, {"diff", "--name-only", "-z"});
}
std::vector<std::string> untracked_names(TestRepo& r) {
  return listed(r, {"ls-files", "-z", "--others", "--exclude-standard"});
}

// Takes its argument by value, so the caller's list, such as the shared kNames, keeps its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

// The side is part of the key because one path can have a staged and an unstaged row at once. The
// result points into rows, so rows must outlive it; it is null when nothing matches.
const status::Change* row_of(const std::vector<status::Change>& rows, const std::string& path,
                             status::ChangeSide side) {
  for (const auto& c : rows) {
    if (c.path == path && c.side == side) return &c;
  }
  return nullptr;
}

TEST(RawNames, StatusRowsKeepTheBytesAndTheirCounts) {
  TestRepo r;
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& n : kNames) files.emplace_back(n, "one\ntwo\n");
  r.commit("base", files);
  // Against "one\ntwo\n" this replaces the second line and appends a third: two additions and one
  // deletion for each name.
  for (const auto& n : kNames) r.write(n, "one\nTWO\nthree\n");
  r.write("new\xff\ntracked.txt", "a\nb\nc\n");
  auto rows = status::changes(handle(r));
  ASSERT_TRUE(rows) << rows.error().display();
  for (const auto& n : kNames) {
    // The raw name may not be valid UTF-8, so the trace prints a readable form of it while the
    // lookups keep using the bytes.
    SCOPED_TRACE(text::lossy_utf8(n));
    const auto* c = row_of(*rows, n, status::ChangeSide::Unstaged);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, status::ChangeKind::Modified);
    EXPECT_EQ(c->additions, 2u);  // found in git's numstat by the same bytes
    EXPECT_EQ(c->deletions, 1u);
  }
  const auto* untracked = row_of(*rows, "new\xff\ntracked.txt", status::ChangeSide::Unstaged);
  ASSERT_NE(untracked, nullptr);
  EXPECT_EQ(untracked->kind, status::ChangeKind::Untracked);
  EXPECT_EQ(untracked->additions, 3u);  // the file on disk was found and counted
}

// Each name goes through write, unstaged diff, add and staged diff in that order, since the staged
// side has nothing to show until the add has run.
TEST(RawNames, DiffOfEachSideFindsTheFile) {
  TestRepo r;
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& n : kNames) files.emplace_back(n, "one\ntwo\n");
  r.commit("base", files);
  auto repo = handle(r);
  for (const auto& n : kNames) {
    SCOPED_TRACE(text::lossy_utf8(n));
    r.write(n, "one\nTWO\n");
    auto unstaged = diff::raw_file(repo, n, false);
    ASSERT_TRUE(unstaged) << unstaged.error().display();
    ASSERT_EQ(unstaged->first.hunks.size(), 1u);
    EXPECT_EQ(unstaged->first.path_bytes, n);
    // path is the readable form and may have lost bytes, so only path_bytes can be used to find
    // the file again.
    EXPECT_EQ(unstaged->first.path, text::lossy_utf8(n));
    auto page = diff::to_file_diff(unstaged->first, unstaged->second);
    EXPECT_EQ(page.additions, 1u);
    EXPECT_EQ(page.deletions, 1u);

    // The -- keeps "--all" and "-dash.txt" from being read as options, and :(literal) turns off
    // wildcards and other pathspec magic.
    r.git({"add", "--", ":(literal)" + n});
    auto staged = diff::raw_file(repo, n, true);
    ASSERT_TRUE(staged) << staged.error().display();
    EXPECT_EQ(staged->first.hunks.size(), 1u);
    EXPECT_EQ(staged->first.path_bytes, n);
  }

  // An untracked file is diffed against nothing, by its name.
  const std::string fresh = "fresh\xfe\tname.txt";
  r.write(fresh, "x\ny\n");
  auto untracked = diff::raw_file(repo, fresh, false);
  ASSERT_TRUE(untracked) << untracked.error().display();
  EXPECT_EQ(untracked->second, status::ChangeKind::Untracked);
  ASSERT_EQ(untracked->first.hunks.size(), 1u);
  EXPECT_EQ(diff::to_file_diff(untracked->first, untracked->second).additions, 2u);
}

// Runs the same steps with and without a first commit. On the unborn branch there is no HEAD to
// restore index entries from, so unstaging has to work without one.
TEST(RawNames, StageOneStageAllAndUnstage) {
  for (bool born : {true, false}) {
    SCOPED_TRACE(born ? "with a commit" : "unborn branch");
    TestRepo r;
    if (born) {
      std::vector<std::pair<std::string, std::string>> files;
      for (const auto& n : kNames) files.emplace_back(n, "one\n");
      r.commit("base", files);
    }
    for (const auto& n : kNames) r.write(n, "changed\n");
    r.write("plain.txt", "p\n");
    auto repo = handle(r);

    // One file: exactly that file is staged.
    ASSERT_TRUE(stage::stage_files(repo, {kNames[0]}));
    EXPECT_EQ(staged_names(r), std::vector<std::string>{kNames[0]});
    // The index now holds "changed\n" and the work tree something newer, so this file has a row on
    // both sides.
    r.write(kNames[0], "changed again\n");  // so that stage all has it to stage too

    // Stage all, with the paths the status rows give: every file.
    auto rows = status::changes(repo);
    ASSERT_TRUE(rows) << rows.error().display();
    std::vector<std::string> all;
    for (const auto& c : *rows) {
      // Taking only unstaged rows lists the first name once, although it has a staged row too.
      // Untracked files come through as well, as plain.txt shows.
      if (c.side == status::ChangeSide::Unstaged) all.push_back(c.path);
    }
    auto everything = stage::stage_files(repo, all);
    ASSERT_TRUE(everything) << everything.error().display();
    std::vector<std::string> want = kNames;
    want.push_back("plain.txt");
    EXPECT_EQ(staged_names(r), sorted(want));
    EXPECT_EQ(unstaged_names(r), std::vector<std::string>{});
    EXPECT_EQ(untracked_names(r), std::vector<std::string>{});

    // Unstage one, then the rest.
    ASSERT_TRUE(stage::unstage_files(repo, {kNames[1]}));
    auto left = sorted(want);
    std::erase(left, kNames[1]);
    EXPECT_EQ(staged_names(r), left);
    // left no longer holds the name unstaged above, so this call passes just the entries that are
    // still in the index.
    auto rest = stage::unstage_files(repo, left);
    ASSERT_TRUE(rest) << rest.error().display();
    EXPECT_EQ(staged_names(r), std::vector<std::string>{});
    // The work tree still holds every file.
    for (const auto& n : kNames)
      EXPECT_EQ(r.read(n), n == kNames[0] ? "changed again\n" : "changed\n");
  }
}

// A staged rename is one row but two index changes, the old name removed and the new one added.
// Unstaging by the new name alone must undo both.
TEST(RawNames, StagedRenameUnstagesBothNames) {
  TestRepo r;
  const std::string from = "old\xff name.txt";
  const std::string to = "new\n\xfe name.txt";
  r.commit("base", {{from, "same\ncontent\nhere\n"}});
  r.git({"mv", "--", from, to});
  auto repo = handle(r);
  auto rows = status::changes(repo);
  ASSERT_TRUE(rows) << rows.error().display();
  const auto* renamed = row_of(*rows, to, status::ChangeSide::Staged);
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->kind, status::ChangeKind::Renamed);
  EXPECT_EQ(renamed->old_path, from);

  ASSERT_TRUE(stage::unstage_files(repo, {to}));
  EXPECT_EQ(staged_names(r), std::vector<std::string>{});
  // The index has the old name again and no longer knows the new one, so the moved file, still on
  // disk, counts as untracked.
  EXPECT_EQ(untracked_names(r), std::vector<std::string>{to});
}

TEST(RawNames, CommitDetailAndItsFileDiffsKeepTheBytes) {
  TestRepo r;
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& n : kNames) files.emplace_back(n, "one\ntwo\n");
  const std::string from = "old\xff name.txt";
  // The content is unlike that of the other files, and the move leaves it unchanged, so git pairs
  // the two names as an exact rename.
  files.emplace_back(from, "same\ncontent\nhere\nand\nmore\n");
  r.commit("base", files);
  for (const auto& n : kNames) r.write(n, "one\nTWO\nthree\n");
  const std::string to = "new\n\xfe name.txt";
  r.git({"mv", "--", from, to});
  // No files are passed, yet the commit takes in the rewritten names and the move, as the expected
  // list below shows.
  const std::string head = r.commit("change", {});
  auto repo = handle(r);

  auto detail = diff::commit_detail(repo, head);
  ASSERT_TRUE(detail) << detail.error().display();
  std::vector<std::string> listed;
  for (const auto& f : detail->files) listed.push_back(f.path);
  std::vector<std::string> want = kNames;
  want.push_back(to);
  EXPECT_EQ(sorted(listed), sorted(want));

  for (const auto& f : detail->files) {
    SCOPED_TRACE(text::lossy_utf8(f.path));
    // Only the new path is passed in, so the call has to find the old name of a rename by itself;
    // the old_path check below depends on that.
    auto fd = diff::commit_file_diff(repo, head, f.path);
    ASSERT_TRUE(fd) << fd.error().display();
    EXPECT_EQ(fd->path, f.path);
    EXPECT_EQ(fd->old_path, f.old_path);
    EXPECT_EQ(fd->kind, f.kind);
    if (f.path == to) {
      EXPECT_EQ(f.kind, status::ChangeKind::Renamed);
      EXPECT_EQ(f.old_path, std::optional<std::string>(from));
      // The move changed no content, so the rename has nothing to show as a hunk.
      EXPECT_TRUE(fd->hunks.empty());
    } else {
      EXPECT_EQ(f.additions, 2u);  // counts matched to the listed file
      EXPECT_EQ(f.deletions, 1u);
      ASSERT_EQ(fd->hunks.size(), 1u);  // found by the same bytes
      EXPECT_EQ(fd->additions, 2u);
      EXPECT_EQ(fd->deletions, 1u);
    }
  }
}

// Four commits: add, edit, a pure move, then an edit under the new name. The history is asked for
// by the last name and must continue past the move under the first one.
TEST(RawNames, FileHistoryFollowsARenameByTheBytes) {
  TestRepo r;
  const std::string first = "first\xff.txt";
  const std::string second = "second\xfe\tname.txt";
  r.commit("add", {{first, "a\nb\nc\nd\ne\n"}});
  r.commit("edit", {{first, "a\nb\nc\nd\ne\nf\n"}});
  r.git({"mv", "--", first, second});
  r.commit("move", {});
  r.commit("edit again", {{second, "A\nb\nc\nd\ne\nf\n"}});

  auto history = log::file_history(handle(r), second, 100);
  ASSERT_TRUE(history) << history.error().display();
  // Entries come newest first: index 0 is "edit again", 1 the move, 2 the edit that appended "f",
  // and 3 the commit that added five lines.
  ASSERT_EQ(history->size(), 4u);
  const auto& h = *history;
  EXPECT_EQ(h[0].summary, "edit again");
  EXPECT_EQ(h[0].path, second);
  EXPECT_EQ(h[0].additions, 1u);
  EXPECT_EQ(h[1].kind, status::ChangeKind::Renamed);
  EXPECT_EQ(h[1].path, second);
  EXPECT_EQ(h[2].path, first);  // the name it had in that commit
  EXPECT_EQ(h[2].additions, 1u);
  EXPECT_EQ(h[3].kind, status::ChangeKind::Added);
  EXPECT_EQ(h[3].path, first);
  EXPECT_EQ(h[3].additions, 5u);

  // Each entry's path opens that commit's diff of the file.
  for (const auto& e : h) {
    SCOPED_TRACE(e.summary);
    // The two oldest entries carry the first name. Asking for the latest name there would look for
    // a file those commits do not contain.
    auto fd = diff::commit_file_diff(handle(r), e.oid, e.path);
    ASSERT_TRUE(fd) << fd.error().display();
    EXPECT_EQ(fd->path, e.path);
    EXPECT_EQ(fd->kind, e.kind);
  }
}

TEST(RawNames, BlameOfACommittedFile) {
  for (const auto& n : kNames) {
    SCOPED_TRACE(text::lossy_utf8(n));
    // A new repository for each name keeps the history at two commits, so the expected line owner
    // is never in doubt.
    TestRepo r;
    r.commit("one", {{n, "one\ntwo\n"}});
    const std::string second = r.commit("two", {{n, "one\nTWO\n"}});
    // Runs once without a revision and once at the second commit. The file has not been edited
    // since, so both must credit the changed line to that commit.
    for (bool at_rev : {false, true}) {
      auto b =
          blame::blame(handle(r), n, at_rev ? std::optional<std::string>(second) : std::nullopt);
      ASSERT_TRUE(b) << b.error().display();
      EXPECT_EQ(b->path, n);
      ASSERT_EQ(b->lines.size(), 2u);
      EXPECT_EQ(b->lines[1].text, "TWO");
      EXPECT_EQ(b->commits[b->lines[1].commit].oid, second);
    }
  }
}

}  // namespace
}  // namespace corvalent
