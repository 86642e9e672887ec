// ctest-label: git
#include "corvalent/stage.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "corvalent/branch.hpp"
#include "corvalent/diff.hpp"
#include "corvalent/stash.hpp"
#include "corvalent/tags.hpp"
#include "corvalent/text.hpp"
#include "corvalent/undo.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using testing::handle;
using testing::TestRepo;
using testing::trimmed;

// Thirty numbered lines ending in `eol`, with the given lines replaced.
std::string numbered(const std::string& eol, std::map<int, std::string> changed = {}) {
  // The map is taken by value because operator[] needs a map that isn't const, and contains()
  // guards it so no empty entry slips in. With CRLF and {2, "two"}, the second line becomes
  // "two\r\n" and the others keep their numbers.
  std::string out;
  for (int i = 1; i <= 30; ++i) {
    out += (changed.contains(i) ? changed[i] : "line " + std::to_string(i)) + eol;
  }
  return out;
}

// The git command line's own view, used to judge the library's. --literal-pathspecs belongs to git
// itself, so it has to come before the subcommand, and the "--" keeps a name such as "--cached
// -x.txt" from being read as an option. An empty string means no difference.
std::string diff_of(TestRepo& r, const std::string& path, bool cached) {
  std::vector<std::string> args{"--literal-pathspecs", "diff"};
  if (cached) args.push_back("--cached");
  args.push_back("--");
  args.push_back(path);
  return r.git(args);
}

// Zero stands both for no diff at all and for a diff without text hunks, so tests that need hunks
// compare with an exact count.
std::size_t hunks_of(const repo::Repo& repo, const std::string& path, bool staged) {
  auto raw = diff::raw_file(repo, path, staged);
  return raw ? raw->first.hunks.size() : 0;
}

// Runs over both line endings and over names that look like options, hold spaces or aren't UTF-8.
// Each round trip is judged by comparing git's whole patch text, not just the number of hunks.
TEST(StageHunk, StagingEveryHunkThenUnstagingRoundTrips) {
  for (std::string eol : {"\n", "\r\n"}) {
    // The last name is not UTF-8: its hunks are matched by its bytes.
    for (std::string path :
         {"plain.txt", "notes with spaces.txt", "--cached -x.txt", "caf\xe9 \xff.txt"}) {
      SCOPED_TRACE(path + (eol == "\n" ? " LF" : " CRLF"));
      TestRepo r;
      r.commit("base", {{path, numbered(eol)}});
      r.write(path, numbered(eol, {{2, "two"}, {14, "fourteen"}, {15, "fifteen"}, {28, "x"}}));
      auto repo = handle(r);
      const std::string original = diff_of(r, path, false);
      ASSERT_EQ(hunks_of(repo, path, false), 3u);
      // The path in the diff is decoded for display, while the calls take the raw bytes. For a
      // name that is already UTF-8 the two are equal.
      EXPECT_EQ(diff::raw_file(repo, path, false)->first.path, text::lossy_utf8(path));

      // Middle hunk first, then whatever is left, one at a time.
      for (int guard = 0; guard < 6 && !diff_of(r, path, false).empty(); ++guard) {
        // Staging a hunk takes it out of the unstaged diff and shifts the later ones down, so the
        // count is read anew each time. The indexes staged are 3/2 = 1, 2/2 = 1, then 1/2 = 0. The
        // guard ends the loop even if staging changes nothing.
        std::size_t n = hunks_of(repo, path, false);
        auto ok = stage::stage_hunk(repo, path, n / 2);
        ASSERT_TRUE(ok) << ok.error().message();
      }
      // Equal down to the patch's index line, which carries the blob ids: the staged blob is the
      // working file byte for byte, carriage returns included.
      EXPECT_EQ(diff_of(r, path, true), original);
      EXPECT_EQ(diff_of(r, path, false), "");

      for (int guard = 0; guard < 6 && !diff_of(r, path, true).empty(); ++guard) {
        std::size_t n = hunks_of(repo, path, true);
        // Unstages from the end this time: index 2 of three, then 1 of two, then 0.
        auto ok = stage::unstage_hunk(repo, path, n - 1);
        ASSERT_TRUE(ok) << ok.error().message();
      }
      EXPECT_EQ(diff_of(r, path, false), original);
      EXPECT_EQ(diff_of(r, path, true), "");
    }
  }
}

TEST(StageHunk, StagesExactlyTheChosenHunk) {
  TestRepo r;
  r.commit("base", {{"f.txt", numbered("\n")}});
  r.write("f.txt", numbered("\n", {{2, "two"}, {15, "fifteen"}, {28, "x"}}));
  auto repo = handle(r);

  ASSERT_TRUE(stage::stage_hunk(repo, "f.txt", 1));
  std::string cached = diff_of(r, "f.txt", true);
  EXPECT_NE(cached.find("+fifteen\n"), std::string::npos);
  EXPECT_EQ(cached.find("+two\n"), std::string::npos);
  EXPECT_EQ(cached.find("+x\n"), std::string::npos);
  EXPECT_EQ(hunks_of(repo, "f.txt", false), 2u);

  // With two hunks left, index 2 has moved; nothing changes.
  std::string before = diff_of(r, "f.txt", true);
  auto moved = stage::stage_hunk(repo, "f.txt", 2);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code(), "invalid");
  EXPECT_EQ(moved.error().message(), "That change has moved. Refresh and try again.");
  EXPECT_EQ(diff_of(r, "f.txt", true), before);

  ASSERT_TRUE(stage::stage_hunk(repo, "f.txt", 0));
  EXPECT_EQ(hunks_of(repo, "f.txt", true), 2u);
  auto unmoved = stage::unstage_hunk(repo, "f.txt", 2);
  ASSERT_FALSE(unmoved);
  EXPECT_EQ(unmoved.error().message(), "That change has moved. Refresh and try again.");
}

TEST(StageHunk, StagesWholeFilesWithoutSeveralHunks) {
  TestRepo r;
  // The length is given because a NUL would otherwise end the literal at once. The same NUL makes
  // git treat the file as binary, so its diff has no text hunks.
  r.commit("base", {{"one.txt", numbered("\n")}, {"bin.dat", std::string("\0\1\2", 3)}});
  r.write("one.txt", numbered("\n", {{10, "ten"}}));
  r.write("bin.dat", std::string("\0\3\4", 3));
  r.write("new file.txt", "brand\nnew\n");
  auto repo = handle(r);

  for (std::string path : {"one.txt", "bin.dat", "new file.txt"}) {
    // Index 5 is far out of range, yet it succeeds: a file with a single hunk, a binary file and
    // an untracked file are each staged whole, whatever index is given.
    auto ok = stage::stage_hunk(repo, path, 5);
    ASSERT_TRUE(ok) << path << ": " << ok.error().message();
  }
  // The first status column is the index and the second the work tree. After unstaging, the
  // letters move to the second column and the new file is untracked again, with its content still
  // on disk.
  EXPECT_EQ(r.git({"status", "--porcelain"}), "M  bin.dat\nA  \"new file.txt\"\nM  one.txt\n");
  for (std::string path : {"one.txt", "bin.dat", "new file.txt"}) {
    ASSERT_TRUE(stage::unstage_hunk(repo, path, 7)) << path;
  }
  EXPECT_EQ(r.git({"status", "--porcelain"}), " M bin.dat\n M one.txt\n?? \"new file.txt\"\n");
}

TEST(StageFiles, PathsAreLiteralAndNeverOptions) {
  TestRepo r;
  r.commit("base", {{"a*.txt", "1\n"}, {"ab.txt", "1\n"}, {"--all", "1\n"}, {"gone.txt", "1\n"}});
  r.write("a*.txt", "2\n");
  r.write("ab.txt", "2\n");
  r.write("--all", "2\n");
  // A path missing from the work tree can still be staged, which records its deletion.
  std::filesystem::remove(r.path() / "gone.txt");
  auto repo = handle(r);

  // Read as a pattern, "a*.txt" would match ab.txt too, and the list below would have two names.
  ASSERT_TRUE(stage::stage_files(repo, {"a*.txt"}));
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "a*.txt\n");
  // "--all" names the file; taken as an option it would stage everything.
  ASSERT_TRUE(stage::stage_files(repo, {"--all", "gone.txt"}));
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "--all\na*.txt\ngone.txt\n");

  ASSERT_TRUE(stage::unstage_files(repo, {"a*.txt", "--all"}));
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "gone.txt\n");
  // gone.txt is absent here because its deletion is still staged, so index and work tree agree on
  // it. ab.txt was never staged at all.
  EXPECT_EQ(r.git({"diff", "--name-only"}), "--all\na*.txt\nab.txt\n");

  EXPECT_FALSE(stage::stage_files(repo, {"missing*"}));
  // Empty lists run nothing: this location could not even start git.
  repo::Repo nowhere{"/nonexistent/folder", "/nonexistent/folder/.git"};
  EXPECT_TRUE(stage::stage_files(nowhere, {}));
  EXPECT_TRUE(stage::unstage_files(nowhere, {}));
}

// `:(literal)` followed by nothing names every file: a list holding an empty
// name, or one for the work tree itself, is refused whole.
TEST(StageFiles, NamesOfNoFileAreRefused) {
  TestRepo r;
  r.commit("base", {{"a.txt", "1\n"}, {"b.txt", "1\n"}});
  r.write("a.txt", "2\n");
  r.write("b.txt", "2\n");
  // One file staged and one not makes either mistake visible: staging everything would add a.txt
  // to the list, and unstaging everything would empty it.
  r.git({"add", "b.txt"});
  auto repo = handle(r);
  // A single bad name refuses the list even beside a valid a.txt. "sub/.." comes down to the work
  // tree itself, although no folder named sub exists.
  const std::vector<std::vector<std::string>> lists = {
      {""}, {"a.txt", ""}, {"."}, {"./"}, {"a.txt", "sub/.."}};
  for (const auto& list : lists) {
    // Both calls run, in order, while the list is built, so the check of the index after this loop
    // covers the two together.
    for (auto res : {stage::stage_files(repo, list), stage::unstage_files(repo, list)}) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().message(), "No file was named.");
    }
    EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "b.txt\n");
  }
  for (auto res : {stage::stage_hunk(repo, "", 0), stage::unstage_hunk(repo, ".", 0)}) {
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(), "No file was named.");
  }
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "b.txt\n");
}

TEST(StageFiles, UnstagingARenameRestoresBothPaths) {
  TestRepo r;
  r.commit("base", {{"old.txt", numbered("\n")}});
  r.git({"mv", "old.txt", "new.txt"});
  auto repo = handle(r);
  ASSERT_EQ(r.git({"status", "--porcelain"}), "R  old.txt -> new.txt\n");

  // Only the new name is given. Resetting that path alone would leave the deletion of old.txt
  // staged, so the other half of the rename has to be found and restored as well.
  ASSERT_TRUE(stage::unstage_files(repo, {"new.txt"}));
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(r.git({"ls-files"}), "old.txt\n");
}

TEST(StageFiles, UnstagingBeforeTheFirstCommitKeepsTheFiles) {
  TestRepo r;
  r.write("dir/a.txt", "a\n");
  r.write("b c.txt", "b\n");
  auto repo = handle(r);
  ASSERT_TRUE(stage::stage_files(repo, {"dir/a.txt", "b c.txt"}));
  EXPECT_EQ(r.git({"ls-files"}), "b c.txt\ndir/a.txt\n");

  // With no commit yet there is no HEAD to restore entries from, so unstaging has to take them out
  // of the index while the files stay on disk.
  ASSERT_TRUE(stage::unstage_files(repo, {"dir/a.txt", "b c.txt"}));
  EXPECT_EQ(r.git({"ls-files"}), "");
  EXPECT_EQ(r.read("dir/a.txt"), "a\n");
  EXPECT_EQ(r.git({"status", "--porcelain"}), "?? \"b c.txt\"\n?? dir/\n");
}

// Takes git's identity from configuration only, for the life of the object.
class ConfigIdentity {
 public:
  // Git prefers these environment variables to user.name and user.email, so they must be gone for
  // the configured identity to show. isolate_git() runs first, so any value present after it is
  // saved and cleared too.
  ConfigIdentity() {
    testing::isolate_git();
    for (const char* name : kNames) {
      // The value is copied into a string before unsetenv, since the pointer from getenv need not
      // stay valid after it. A variable that wasn't set isn't saved and so isn't set again at the
      // end.
      if (const char* v = getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
  }
  ~ConfigIdentity() {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL",
                                           "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Everything a commit or its undo can touch.
struct Snapshot {
  // The index is kept as modes, blob ids and stages, and again as the tree it would commit. Status
  // only tells that a working file differs, not what it holds, so a test that cares about the
  // content reads the file itself.
  std::string head, index, tree, status;
  bool operator==(const Snapshot&) const = default;
  // Found by GoogleTest through the argument's type, so a failed comparison prints readable text
  // instead of raw bytes.
  friend void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << "HEAD " << s.head << "\nindex:\n"
        << s.index << "tree " << s.tree << "\nstatus:\n"
        << s.status;
  }
};

// Needs at least one commit, for rev-parse HEAD, and an index without conflicts, since write-tree
// refuses unmerged entries.
Snapshot snapshot(TestRepo& r) {
  return {trimmed(r.git({"rev-parse", "HEAD"})), r.git({"ls-files", "-s"}),
          trimmed(r.git({"write-tree"})), r.git({"status", "--porcelain", "-uall"})};
}

TEST(Commit, CommitAndAmendThenUndoRestoreTheStateExactly) {
  ConfigIdentity identity;
  TestRepo r;
  r.git({"config", "user.name", "Config Person"});
  r.git({"config", "user.email", "config@example.com"});
  r.commit("base", {{"a.txt", "a\n"}});
  auto repo = handle(r);

  // Staged work, more unstaged work on the same file, an untracked file.
  r.write("a.txt", "staged\n");
  r.git({"add", "a.txt"});
  // Now a.txt has three versions: "a" in HEAD, "staged" in the index and "staged and more" on
  // disk. The commit must take the middle one.
  r.write("a.txt", "staged and more\n");
  r.write("untracked.txt", "u\n");
  Snapshot before_commit = snapshot(r);

  auto made = stage::commit(repo, "Second\n\nBody text\n", false);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, r.head());
  // %B prints the message with its own line feed and git log adds another, hence the two at the
  // end.
  EXPECT_EQ(r.git({"log", "-1", "--format=%an <%ae>|%cn <%ce>|%B"}),
            "Config Person <config@example.com>|Config Person <config@example.com>|Second\n\n"
            "Body text\n\n");
  EXPECT_EQ(r.git({"show", "HEAD:a.txt"}), "staged\n");
  auto entries = undo::list(repo);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "Commit");
  ASSERT_TRUE(undo::undo(repo, entries[0].id));
  EXPECT_EQ(snapshot(r), before_commit);

  made = stage::commit(repo, "Second", false);
  ASSERT_TRUE(made);
  r.git({"add", "a.txt"});
  Snapshot before_amend = snapshot(r);
  auto amended = stage::commit(repo, "Second, amended", true);
  ASSERT_TRUE(amended) << amended.error().message();
  EXPECT_EQ(*amended, r.head());
  // The parent is the parent of the commit that was amended, so the amend replaced that commit
  // instead of adding one on top.
  EXPECT_EQ(r.git({"log", "-1", "--format=%s|%P|%an"}),
            "Second, amended|" + trimmed(r.git({"rev-parse", *made + "^"})) + "|Config Person\n");
  EXPECT_EQ(r.git({"show", "HEAD:a.txt"}), "staged and more\n");
  entries = undo::list(repo);
  // The first commit's entry went away when it was undone. What remains is the second commit and
  // its amend, newest first.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "Amend commit");
  ASSERT_TRUE(undo::undo(repo, entries[0].id));
  EXPECT_EQ(snapshot(r), before_amend);
  EXPECT_EQ(r.head(), *made);
  EXPECT_EQ(r.read("a.txt"), "staged and more\n");
}

TEST(Commit, BlankMessagesAndEmptyIndex) {
  TestRepo r;
  r.commit("Original subject", {{"a.txt", "a\n"}});
  auto repo = handle(r);

  // Nothing is staged either at this point, so the message is checked before the index.
  auto blank = stage::commit(repo, "  \n\t ", false);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Write a commit message first.");

  auto nothing = stage::commit(repo, "Nothing here", false);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().code(), "nothingToCommit");
  EXPECT_TRUE(undo::list(repo).empty());

  // Amending with a blank message keeps the old one.
  std::string old = r.head();
  r.write("a.txt", "b\n");
  r.git({"add", "a.txt"});
  auto amended = stage::commit(repo, "   ", true);
  ASSERT_TRUE(amended) << amended.error().message();
  EXPECT_NE(*amended, old);
  EXPECT_EQ(r.git({"log", "-1", "--format=%s"}), "Original subject\n");
  // A message that looks like an option is a message.
  r.write("a.txt", "c\n");
  r.git({"add", "a.txt"});
  ASSERT_TRUE(stage::commit(repo, "--amend", false));
  EXPECT_EQ(r.git({"log", "-1", "--format=%s"}), "--amend\n");
  // The amended original plus this commit make two. Had the message been taken as an option, the
  // count would still be one.
  EXPECT_EQ(trimmed(r.git({"rev-list", "--count", "HEAD"})), "2");
}

// The pointer leads into the static vector, which the next call overwrites, so a caller must fetch
// it again after each commit. Null means either an empty journal or a newest record of another
// kind.
const undo::ResetSoft* last_reset(const TestRepo& r) {
  static std::vector<undo::Record> records;
  records = undo::load(r.str() + "/.git");
  if (records.empty()) return nullptr;
  return std::get_if<undo::ResetSoft>(&records.front().action);
}

TEST(Commit, RecordsUnbornAndDetachedStates) {
  TestRepo r;
  r.write("a.txt", "a\n");
  r.git({"add", "a.txt"});
  auto repo = handle(r);
  auto first = stage::commit(repo, "First", false);
  ASSERT_TRUE(first) << first.error().message();
  const auto* reset = last_reset(r);
  ASSERT_TRUE(reset);
  // A first commit has no earlier HEAD to go back to, so before is empty rather than an id of
  // zeros.
  EXPECT_FALSE(reset->before);
  EXPECT_EQ(reset->after, *first);
  EXPECT_EQ(reset->branch, "main");

  r.git({"switch", "-q", "--detach"});
  r.write("a.txt", "b\n");
  r.git({"add", "a.txt"});
  auto detached = stage::commit(repo, "Detached", false);
  ASSERT_TRUE(detached);
  reset = last_reset(r);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->before, *first);
  // On a detached HEAD no branch is recorded, while before still names the commit it stood on.
  EXPECT_FALSE(reset->branch);
}

// When the change is made but its undo entry cannot be written, the
// operation still reports success: a retry would repeat the change.
TEST(JournalFailure, ChangesThatWereMadeReportSuccess) {
  TestRepo r;
  r.commit("base", {{"a.txt", "a\n"}});
  r.git({"branch", "old"});
  r.git({"tag", "v1"});
  r.write("a.txt", "stash me\n");
  r.git({"stash", "push", "-q"});
  r.write("a.txt", "stash me too\n");
  r.git({"stash", "push", "-q"});
  std::filesystem::create_directories(r.path() / ".git/corvalent");
  const std::string garbage = "{ not a journal";
  std::ofstream(r.path() / ".git/corvalent/undo.json") << garbage;
  auto repo = handle(r);

  EXPECT_TRUE(branch::delete_branch(repo, "old"));
  EXPECT_EQ(r.git({"branch", "--list", "old"}), "");
  auto deleted = tags::delete_tag(repo, "v1");
  ASSERT_TRUE(deleted);
  // The result and the value in it are separate: the line above checks that there was no error,
  // this one that the flag inside is false.
  EXPECT_FALSE(*deleted);
  EXPECT_EQ(r.git({"tag", "--list"}), "");
  // Listed again on every call, because the drop turns the second stash into stash@{0} with
  // another commit.
  auto newest = [&] { return stash::list(repo).value().at(0).oid; };
  EXPECT_TRUE(stash::drop(repo, 0, newest()));
  EXPECT_TRUE(stash::apply(repo, 0, newest(), true));
  EXPECT_EQ(r.git({"stash", "list"}), "");

  // A failed amend report would invite a second amend.
  std::string base = r.head();
  // The pop above left a.txt changed on disk. Staging it gives the amend new content.
  r.git({"add", "a.txt"});
  auto amended = stage::commit(repo, "Amended once", true);
  ASSERT_TRUE(amended) << amended.error().message();
  EXPECT_EQ(*amended, r.head());
  EXPECT_NE(*amended, base);
  EXPECT_EQ(trimmed(r.git({"rev-list", "--count", "HEAD"})), "1");
  // The journal that can't be read is left byte for byte, not replaced by a fresh one.
  EXPECT_EQ(r.read(".git/corvalent/undo.json"), garbage);
}

}  // namespace
}  // namespace corvalent
