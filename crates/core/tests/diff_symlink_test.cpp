// ctest-label: git
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvalent/diff.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;
using diff::ChangeKind;
using diff::LineKind;
using testing::handle;
using testing::TestRepo;

// The changed lines of a page diff, each as "+text" or "-text".
std::vector<std::string> changed_lines(const diff::FileDiff& d) {
  // Context lines are dropped and the order of hunks and lines is kept, so a replaced line reads
  // as its "-" entry followed by its "+" entry, as in {"-f", "+.."}.
  std::vector<std::string> out;
  for (const auto& h : d.hunks) {
    for (const auto& l : h.lines) {
      if (l.kind == LineKind::Add) out.push_back("+" + l.text);
      if (l.kind == LineKind::Del) out.push_back("-" + l.text);
    }
  }
  return out;
}

// The old entry has to go first, since create_symlink fails on a path that exists. fs::remove
// takes away the link itself and not what it points to, and it works just as well on a regular
// file such as t.
void relink(TestRepo& r, const std::string& path, const std::string& target) {
  fs::remove(r.path() / path);
  fs::create_symlink(target, r.path() / path);
}

// A symlink's change is a change of the target text it holds, as git shows
// it, whatever the target is: a file, a folder above the link, the link
// itself, nothing at all.
TEST(SymlinkDiff, ShowsTheTargetText) {
  TestRepo r;
  r.commit("base", {{"d/f", "hi\n"}, {"t", "text\n"}});
  // These three links are committed before anything is changed, so that their later edits count as
  // Modified or Deleted. The links made after the commit are unknown to git and count as
  // Untracked.
  fs::create_symlink("f", r.path() / "d/old");
  fs::create_symlink("gone", r.path() / "dead");
  fs::create_symlink("..", r.path() / "d/was-up");
  r.git({"add", "-A"});
  r.git({"commit", "-q", "-m", "links"});

  fs::create_symlink("f", r.path() / "d/tofile");
  fs::create_symlink("..", r.path() / "d/up");
  // Read from inside d, "../d" leads back to d. The links loop, a and b lead round in circles, so
  // opening one of them fails and only the text of the link can be read.
  fs::create_symlink("../d", r.path() / "d/self");
  fs::create_symlink("loop", r.path() / "loop");
  fs::create_symlink("b", r.path() / "a");
  fs::create_symlink("a", r.path() / "b");
  relink(r, "d/old", "..");
  relink(r, "d/was-up", "f");
  fs::remove(r.path() / "dead");
  // The committed t is a regular file holding "text"; a link in its place changes the type of the
  // entry as well as its content.
  relink(r, "t", "d/f");

  struct Case {
    std::string path;
    ChangeKind kind;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"d/tofile", ChangeKind::Untracked, {"+f"}},
      {"d/up", ChangeKind::Untracked, {"+.."}},
      {"d/self", ChangeKind::Untracked, {"+../d"}},
      {"loop", ChangeKind::Untracked, {"+loop"}},
      {"a", ChangeKind::Untracked, {"+b"}},
      {"d/old", ChangeKind::Modified, {"-f", "+.."}},
      {"d/was-up", ChangeKind::Modified, {"-..", "+f"}},
      {"dead", ChangeKind::Deleted, {"-gone"}},
      {"t", ChangeKind::Typechange, {"-text", "+d/f"}},
  };
  auto repo = handle(r);
  for (const auto& c : cases) {
    auto got = diff::file_diff(repo, c.path, false);
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().display();
    EXPECT_EQ(got->path, c.path);
    EXPECT_EQ(got->kind, c.kind) << c.path;
    EXPECT_FALSE(got->binary) << c.path;
    EXPECT_EQ(changed_lines(*got), c.lines) << c.path;
    // The counters have to agree with the hunks: d/old has one addition and one deletion, which
    // makes 2 for its two listed lines.
    EXPECT_EQ(got->additions + got->deletions, c.lines.size()) << c.path;
  }

  // Staged, the same changes read the same from the index.
  r.git({"add", "-A"});
  // Once added to the index, the untracked links are Added; the other kinds stay as they were in
  // the working tree.
  const Case staged[] = {
      {"d/up", ChangeKind::Added, {"+.."}},
      {"loop", ChangeKind::Added, {"+loop"}},
      {"d/old", ChangeKind::Modified, {"-f", "+.."}},
      {"dead", ChangeKind::Deleted, {"-gone"}},
      {"t", ChangeKind::Typechange, {"-text", "+d/f"}},
  };
  for (const auto& c : staged) {
    auto got = diff::file_diff(repo, c.path, true);
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().display();
    EXPECT_EQ(got->kind, c.kind) << c.path;
    EXPECT_EQ(changed_lines(*got), c.lines) << c.path;
  }

  // A commit shows them the same way.
  r.git({"commit", "-q", "-m", "relinked"});
  // The same table serves again, because the commit holds just what was staged and HEAD is
  // compared with the commit before it.
  for (const auto& c : staged) {
    auto got = diff::commit_file_diff(repo, "HEAD", c.path);
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().display();
    EXPECT_EQ(got->kind, c.kind) << c.path;
    EXPECT_EQ(changed_lines(*got), c.lines) << c.path;
  }
}

}  // namespace
}  // namespace corvalent
