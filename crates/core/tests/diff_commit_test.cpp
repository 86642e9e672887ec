// ctest-label: git
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "corvalent/diff.hpp"
#include "corvalent/text.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using diff::ChangeKind;
using diff::LineKind;
using testing::handle;
using testing::TempDir;
using testing::TestRepo;
using testing::trimmed;

// Lines split at "\n" (a "\r" stays in the line); no empty last piece.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto nl = s.find('\n', pos);
    // A last piece without a newline ends at the end of the text: "first\nlast" gives two lines,
    // and so does "first\nlast\n".
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// Applies the page form of a diff to the old file's lines.
std::vector<std::string> apply_diff(const std::vector<std::string>& old, const diff::FileDiff& d) {
  std::vector<std::string> out;
  std::size_t at = 0;  // next old line, 0-based
  for (const auto& h : d.hunks) {
    std::size_t start = h.old_lines == 0 ? h.old_start : h.old_start - 1;
    // Hunks must come in order and not overlap; otherwise the copying below would already have
    // passed this hunk's start.
    EXPECT_LE(at, start) << h.header;
    while (at < start && at < old.size()) out.push_back(old[at++]);
    for (const auto& l : h.lines) {
      // An added line uses up no old line, so the position stays where it is.
      if (l.kind == LineKind::Add) {
        out.push_back(l.text);
        continue;
      }
      EXPECT_LT(at, old.size()) << h.header;
      // EXPECT_LT only notes the failure and goes on, so this return keeps the next lines from
      // reading past the end.
      if (at >= old.size()) return out;
      EXPECT_EQ(old[at], l.text) << h.header;
      EXPECT_EQ(l.old_line, at + 1) << h.header;
      // Context and deleted lines both move past an old line, but only context is copied to the
      // result.
      if (l.kind == LineKind::Ctx) out.push_back(old[at]);
      ++at;
    }
  }
  while (at < old.size()) out.push_back(old[at++]);
  return out;
}

// The content of rev:path, or empty when it does not exist.
std::string blob(TestRepo& r, const std::string& rev, const std::string& path) {
  // The listing comes first so that an absent path gives an empty string instead of a failed
  // cat-file.
  std::string listed = r.git({"ls-tree", "-z", "--name-only", rev, "--", path});
  if (listed.empty()) return {};
  return r.git({"cat-file", "blob", rev + ":" + path});
}

// For every file that `commit` changed: its page diff turns the parent's file
// into the commit's file, and the raw patch cut from git's diff applies.
void check_commit_against_git(TestRepo& r, const std::string& commit) {
  auto repo = handle(r);
  auto detail = diff::commit_detail(repo, commit);
  ASSERT_TRUE(detail.has_value()) << detail.error().display();
  // A root commit has no parent, so it is compared with the empty tree, whose id git computes here
  // from empty input.
  std::string base = detail->parents.empty()
                         ? trimmed(r.git({"hash-object", "-t", "tree", "/dev/null"}))
                         : detail->parents[0];
  // Reference file list straight from git.
  std::string names = r.git({"diff", "--name-only", "-z", "-M", base, commit});
  // The names are ended by NUL, so the split may leave an empty piece, which is not counted.
  std::size_t expected = 0;
  for (auto p : text::split(names, '\0')) expected += !p.empty();
  ASSERT_EQ(detail->files.size(), expected) << commit;

  // These options undo the settings of the hostile run, so the text has the usual a/ and b/
  // prefixes, no colour and no external tool, whatever the repository's configuration says.
  std::string raw = r.git({"-c", "diff.noprefix=false", "-c", "diff.mnemonicPrefix=false", "-c",
                           "diff.suppressBlankEmpty=false", "diff", "--no-color", "--no-ext-diff",
                           "-M", base, commit});
  auto raw_files = diff::parse_raw(raw);
  // The loop below uses one index for both lists, so they must have the same length and order.
  ASSERT_EQ(raw_files.size(), detail->files.size());

  TempDir scratch;
  // The worktree goes in a subfolder that git creates itself, while the scratch folder around it
  // is removed with TempDir.
  std::string wt = (scratch.path() / "wt").string();
  // A worktree needs a commit to check out, so the raw patches are tried only for commits that
  // have a parent.
  if (!detail->parents.empty()) r.git({"worktree", "add", "-q", "--detach", wt, base});

  for (std::size_t i = 0; i < detail->files.size(); ++i) {
    const auto& listed = detail->files[i];
    // A renamed file is found under its old name in the parent; otherwise both names are the same.
    std::string old_path = listed.old_path.value_or(listed.path);
    auto fd = diff::commit_file_diff(repo, commit, listed.path);
    ASSERT_TRUE(fd.has_value()) << fd.error().display();
    EXPECT_EQ(fd->path, listed.path);
    EXPECT_EQ(fd->old_path, listed.old_path) << listed.path;
    EXPECT_EQ(fd->kind, listed.kind) << listed.path;
    EXPECT_EQ(fd->binary, listed.binary) << listed.path;
    EXPECT_EQ(fd->additions, listed.additions) << listed.path;
    EXPECT_EQ(fd->deletions, listed.deletions) << listed.path;
    // A binary file has no lines to apply, so only its flags and zero counts are checked.
    if (fd->binary) {
      EXPECT_TRUE(fd->hunks.empty());
      EXPECT_EQ(fd->additions + fd->deletions, 0u);
      continue;
    }
    std::string before = detail->parents.empty() ? "" : blob(r, base, old_path);
    std::string after = listed.kind == ChangeKind::Deleted ? "" : blob(r, commit, listed.path);
    EXPECT_EQ(apply_diff(split_lines(before), *fd), split_lines(after)) << listed.path;

    // A change without hunks, such as a pure rename, offers no patch to cut.
    if (detail->parents.empty() || raw_files[i].hunks.empty()) continue;
    std::vector<std::size_t> all(raw_files[i].hunks.size());
    // Selecting the indexes 0 to n-1 asks for the complete patch of this file.
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
    // The patches go one after another into the same checkout of the parent; each covers a
    // different entry of the file list.
    testing::sh(wt, {"git", "apply", "-"}, raw_files[i].patch(all));
    if (listed.kind != ChangeKind::Deleted) {
      // Read in binary mode, so that CRLF line ends are compared byte for byte.
      std::ifstream in(std::filesystem::path(wt) / listed.path, std::ios::binary);
      std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got, after) << "raw patch of " << listed.path;
    }
  }
  // The patches left changes in this worktree, and git refuses to remove a changed one without
  // --force.
  if (!detail->parents.empty()) r.git({"worktree", "remove", "--force", wt});
}

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

// The parameter chooses between git's default settings (false) and user settings that alter diff
// output (true); the results must be the same.
class CommitDiffs : public ::testing::TestWithParam<bool> {};

TEST_P(CommitDiffs, MatchGitForAwkwardFiles) {
  TestRepo r;
  if (GetParam()) {
    // User settings that change git's diff and show output.
    for (auto [k, v] :
         std::vector<std::pair<std::string, std::string>>{{"diff.noprefix", "true"},
                                                          {"diff.mnemonicPrefix", "true"},
                                                          {"diff.suppressBlankEmpty", "true"},
                                                          {"diff.renames", "false"},
                                                          {"diff.external", "/bin/false"},
                                                          {"color.diff", "always"},
                                                          {"log.showSignature", "true"},
                                                          {"diff.context", "1"}}) {
      // Some of these would break a careless caller outright: /bin/false as the external diff tool
      // fails when run, and with renames off the moved file would appear as a deletion and an
      // addition.
      r.git({"config", k, v});
    }
  }
  // The binary content starts with a NUL, so its length is given: three control bytes and six
  // letters make 9. Without it the string would end before its first byte.
  std::string root = r.commit("root", {{"a b.txt", numbered(1, 30)},
                                       {"q\"uote.txt", "x\ny\n"},
                                       {"crlf.txt", "one\r\ntwo\r\nthree\r\n"},
                                       {"bin.dat", std::string("\0\1\2binary", 9)},
                                       {"tab\tname.txt", "t\n"},
                                       {"caf\xc3\xa9.txt", "c\n"},
                                       {"blank lines.txt", "a\n\n\nb\n\n\nc\n"},
                                       {"gone.txt", "bye\n"},
                                       {"old name.txt", numbered(1, 10)},
                                       {"no-eol.txt", "first\nlast"},
                                       {"-dash.txt", "d\n"}});
  std::string a = numbered(1, 30);
  a.replace(a.find("line 2\n"), 7, "line two\n");
  // This keeps the line and adds one after it, far enough from the first edit for the two to fall
  // into separate hunks.
  a.replace(a.find("line 25\n"), 8, "line 25\nextra\n");
  // Ten unchanged lines and one new one are similar enough for git to see a rename.
  std::string renamed = numbered(1, 10) + "added\n";
  std::filesystem::remove(r.path() / "gone.txt");
  std::filesystem::remove(r.path() / "old name.txt");
  std::string second = r.commit("second", {{"a b.txt", a},
                                           {"q\"uote.txt", "x\nY\n"},
                                           {"crlf.txt", "one\r\nTWO\r\nthree\r\n"},
                                           {"bin.dat", std::string("\0\1\3binary!", 10)},
                                           {"tab\tname.txt", "t\nu\n"},
                                           {"caf\xc3\xa9.txt", "c\nd\n"},
                                           {"blank lines.txt", "a\n\n\nB\n\n\nc\n"},
                                           {"new name.txt", renamed},
                                           {"no-eol.txt", "first\nlast!"},
                                           {"-dash.txt", "d\ne\n"}});
  check_commit_against_git(r, root);
  check_commit_against_git(r, second);

  auto detail = diff::commit_detail(handle(r), second);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->parents, std::vector<std::string>{root});
  EXPECT_EQ(detail->message, "second");
  // Indexed by path so that the checks do not depend on the order of the files. A missing path
  // would yield a default entry, which the checks below would catch.
  std::map<std::string, diff::FileDiff> by_path;
  for (const auto& f : detail->files) by_path[f.path] = f;
  EXPECT_EQ(by_path["new name.txt"].kind, ChangeKind::Renamed);
  EXPECT_EQ(by_path["new name.txt"].old_path, std::optional<std::string>("old name.txt"));
  EXPECT_EQ(by_path["new name.txt"].additions, 1u);
  EXPECT_EQ(by_path["gone.txt"].kind, ChangeKind::Deleted);
  EXPECT_TRUE(by_path["bin.dat"].binary);
  // "line two" replaces a line, which counts one added and one deleted, and "extra" adds the
  // second.
  EXPECT_EQ(by_path["a b.txt"].additions, 2u);
  EXPECT_EQ(by_path["a b.txt"].deletions, 1u);

  auto a_diff = diff::commit_file_diff(handle(r), second, "a b.txt");
  ASSERT_TRUE(a_diff.has_value());
  EXPECT_EQ(a_diff->hunks.size(), 2u) << "a name with a space still finds its hunks";
  auto blanks = diff::commit_file_diff(handle(r), second, "blank lines.txt");
  ASSERT_TRUE(blanks.has_value());
  ASSERT_EQ(blanks->hunks.size(), 1u);
  // The change sits in the middle of seven lines: three of context, the old and the new line, and
  // three more of context make 8. With the hostile setting of one context line it would be fewer
  // if that setting were obeyed.
  EXPECT_EQ(blanks->hunks[0].lines.size(), 8u) << "empty context lines are kept";
}

// Gives the two runs readable names in the test output.
INSTANTIATE_TEST_SUITE_P(UserConfig, CommitDiffs, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hostile" : "Plain"; });

TEST(CommitDetail, HeaderFieldsRefsAndMessage) {
  TestRepo r;
  std::string root = r.commit("root", {{"f", "1\n"}});
  r.git({"tag", "-a", "-m", "annotated", "v1"});
  r.git({"branch", "dev"});
  r.write("f", "2\n");
  r.git({"add", "f"});
  // With verbatim clean-up git stores the blank lines at the end, so the shorter message expected
  // below shows that reading the commit trims them.
  r.git({"commit", "-q", "--cleanup=verbatim", "-m", "subject\n\nbody line\n\nmore\n\n\n"});
  std::string head = r.head();

  auto d = diff::commit_detail(handle(r), root);
  ASSERT_TRUE(d.has_value()) << d.error().display();
  EXPECT_EQ(d->oid, root);
  EXPECT_TRUE(d->parents.empty());
  EXPECT_EQ(d->author_name, "Test Author");
  EXPECT_EQ(d->author_email, "author@example.com");
  EXPECT_EQ(d->author_time, 1700000060);
  EXPECT_EQ(d->committer_name, "Test Committer");
  EXPECT_EQ(d->committer_time, 1700000060);
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].kind, ChangeKind::Added);
  EXPECT_EQ(d->files[0].additions, 1u);
  // The branch main has moved on to the second commit, so only dev and the tag still point at the
  // root.
  EXPECT_EQ(d->refs, (std::vector<diff::RefLabel>{{"dev", diff::RefKind::Local, false},
                                                  {"v1", diff::RefKind::Tag, false}}));
  EXPECT_EQ(d->signature, std::nullopt);

  d = diff::commit_detail(handle(r), "HEAD");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->oid, head);
  EXPECT_EQ(d->message, "subject\n\nbody line\n\nmore");
  // The flag is true because main is the branch checked out.
  EXPECT_EQ(d->refs, (std::vector<diff::RefLabel>{{"main", diff::RefKind::Local, true}}));

  // An annotated tag names its commit, not the tag's own text.
  auto tagged = diff::commit_detail(handle(r), "v1");
  ASSERT_TRUE(tagged.has_value()) << tagged.error().display();
  EXPECT_EQ(tagged->oid, root);
  EXPECT_EQ(tagged->message, "root");
  // The file diff has to resolve the tag to its commit as well; that commit is the root, so f
  // counts as added.
  auto tagged_file = diff::commit_file_diff(handle(r), "v1", "f");
  ASSERT_TRUE(tagged_file.has_value());
  EXPECT_EQ(tagged_file->kind, ChangeKind::Added);

  // With HEAD detached it gets a label of its own, and main, though at the same commit, is no
  // longer marked as current.
  r.git({"checkout", "-q", "--detach", "HEAD"});
  d = diff::commit_detail(handle(r), head);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->refs, (std::vector<diff::RefLabel>{{"HEAD", diff::RefKind::Head, true},
                                                  {"main", diff::RefKind::Local, false}}));
}

TEST(CommitDetail, MergeListsChangesAgainstFirstParent) {
  TestRepo r;
  r.commit("root", {{"base", "b\n"}});
  r.git({"checkout", "-q", "-b", "side"});
  std::string side = r.commit("side", {{"side.txt", "s\n"}});
  r.git({"checkout", "-q", "main"});
  std::string main = r.commit("main", {{"main.txt", "m\n"}});
  // The --no-ff flag forces a merge commit with two parents.
  r.git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  auto d = diff::commit_detail(handle(r), "HEAD");
  ASSERT_TRUE(d.has_value()) << d.error().display();
  // The order matters: the branch merged into comes first and is the side that the file list is
  // compared with. Against it only side.txt is new, since main.txt was already there.
  EXPECT_EQ(d->parents, (std::vector<std::string>{main, side}));
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].path, "side.txt");
}

TEST(CommitDetail, Failures) {
  TestRepo r;
  r.commit("root", {{"f", "1\n"}});
  auto repo = handle(r);
  auto missing = diff::commit_detail(repo, "no-such-rev");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<error::Git>());

  // A tree's id names a real object, but not a commit, so it must fail like an unknown revision.
  std::string tree = trimmed(r.git({"rev-parse", "HEAD^{tree}"}));
  auto not_commit = diff::commit_detail(repo, tree);
  ASSERT_FALSE(not_commit.has_value());
  EXPECT_TRUE(not_commit.error().is<error::Git>());
  EXPECT_FALSE(diff::commit_file_diff(repo, tree, "f").has_value());

  // Arguments that look like options are reported as Invalid, not as a failure of git, by both
  // functions.
  for (std::string rev : {"--output=/tmp/corvalent-x", "-p"}) {
    auto opt = diff::commit_detail(repo, rev);
    ASSERT_FALSE(opt.has_value()) << rev;
    EXPECT_TRUE(opt.error().is<error::Invalid>()) << rev;
    auto fd = diff::commit_file_diff(repo, rev, "f");
    ASSERT_FALSE(fd.has_value()) << rev;
    EXPECT_TRUE(fd.error().is<error::Invalid>()) << rev;
  }
  EXPECT_FALSE(diff::commit_file_diff(repo, "no-such-rev", "f").has_value());
}

TEST(CommitFileDiff, UnchangedAndDeletedPaths) {
  TestRepo r;
  r.commit("root", {{"keep", "k\n"}, {"del", "1\n2\n"}});
  std::filesystem::remove(r.path() / "del");
  r.commit("delete", {{"other", "o\n"}});
  auto repo = handle(r);

  auto same = diff::commit_file_diff(repo, "HEAD", "keep");
  ASSERT_TRUE(same.has_value());
  // A path the commit did not touch is no error: the result is an empty diff marked as modified,
  // with zero counts and no hunks.
  EXPECT_EQ(*same, (diff::FileDiff{"keep", std::nullopt, ChangeKind::Modified, false, 0, 0, {}}));

  auto del = diff::commit_file_diff(repo, "HEAD", "del");
  ASSERT_TRUE(del.has_value());
  EXPECT_EQ(del->kind, ChangeKind::Deleted);
  EXPECT_EQ(del->old_path, std::nullopt);
  EXPECT_EQ(del->deletions, 2u);

  // HEAD~1 is the root commit here, so the same file that was unchanged above counts as added.
  auto root = diff::commit_file_diff(repo, "HEAD~1", "keep");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->kind, ChangeKind::Added);
}

TEST(CommitFileDiff, TypeChangeShowsBothHalves) {
  TestRepo r;
  r.commit("root", {{"target", "t\n"}, {"link", "was a file\n"}});
  // The same path changes from a regular file to a symbolic link, whose content in git is the text
  // of its target.
  std::filesystem::remove(r.path() / "link");
  std::filesystem::create_symlink("target", r.path() / "link");
  r.commit("to symlink");
  auto d = diff::commit_detail(handle(r), "HEAD");
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].kind, ChangeKind::Typechange);
  auto fd = diff::commit_file_diff(handle(r), "HEAD", "link");
  ASSERT_TRUE(fd.has_value()) << fd.error().display();
  EXPECT_EQ(fd->kind, ChangeKind::Typechange);
  EXPECT_EQ(fd->additions, d->files[0].additions);
  EXPECT_EQ(fd->deletions, d->files[0].deletions);
  // Git prints such a change as a deletion followed by a creation of the same path. Both must end
  // up in this one diff, the old content first.
  ASSERT_EQ(fd->hunks.size(), 2u);
  EXPECT_EQ(fd->hunks[0].lines.at(0).text, "was a file");
  EXPECT_EQ(fd->hunks[1].lines.at(0).text, "target");
}

TEST(EmptyTree, IsGitsEmptyTree) {
  TestRepo r;
  auto t = diff::empty_tree(handle(r));
  ASSERT_TRUE(t.has_value()) << t.error().display();
  // This is the SHA-1 id of a tree with no entries, the same in any repository that uses SHA-1.
  EXPECT_EQ(*t, "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
}

// SSH signatures made with keys generated here, checked against an allowed
// signers file.
class Signatures : public ::testing::Test {
 protected:
  // Makes the keys first, then the settings, then three commits: unsigned, signed with the listed
  // key, and signed with the other. A fourth, altered commit is written without joining the
  // branch.
  void SetUp() override {
    // Both keys get an empty passphrase, so that signing never waits for input.
    for (auto name : {"key", "other"}) {
      testing::sh(keys.path(), {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f",
                                (keys.path() / name).string()});
    }
    r.git({"config", "gpg.format", "ssh"});
    r.git({"config", "user.signingkey", (keys.path() / "key.pub").string()});
    std::ifstream in(keys.path() / "key.pub");
    std::string pub((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each line of an allowed signers file is a signer's name followed by a public key; only the
    // first key is listed. The temporary stream closes at the end of the statement, so the file is
    // complete before git reads it.
    std::ofstream(keys.path() / "allowed") << "user@example.com " << pub;
    r.commit("unsigned", {{"f", "1\n"}});
    r.write("f", "2\n");
    r.git({"commit", "-q", "-a", "-S", "-m", "signed"});
    good = r.head();
    // The -c option swaps the signing key for this command alone, and --allow-empty is needed
    // because no file changed.
    r.git({"-c", "user.signingkey=" + (keys.path() / "other.pub").string(), "commit", "-q",
           "--allow-empty", "-S", "-m", "signed by a stranger"});
    stranger = r.head();
    // The signed commit with its message altered: the signature no longer fits.
    std::string obj = r.git({"cat-file", "commit", good});
    // The message ends the commit object, so the last match is the word in the message and nothing
    // in the headers or the signature before it.
    obj.replace(obj.rfind("signed"), 6, "forged");
    // The object is stored without a ref pointing to it, so it can be reached by its id but leaves
    // the branch as it was.
    bad = trimmed(r.git({"hash-object", "-t", "commit", "-w", "--stdin"}, obj));
  }
  TempDir keys;
  TestRepo r;
  std::string good, stranger, bad;
};

TEST_F(Signatures, StateFromGitsVerification) {
  auto repo = handle(r);
  // HEAD~2 is the unsigned commit, for which there is no signature to report. The cut to 40
  // characters drops the newline after the id.
  EXPECT_EQ(diff::signature(repo, r.git({"rev-parse", "HEAD~2"}).substr(0, 40)), std::nullopt);

  // Without an allowed signers file git cannot check ("N"): unknown.
  auto unchecked = diff::signature(repo, good);
  ASSERT_TRUE(unchecked.has_value());
  EXPECT_EQ(unchecked->status, diff::SignatureStatus::Unknown);
  EXPECT_EQ(unchecked->signer, std::nullopt);

  // From here git can match keys to names, so the same commit that was unknown above must now be
  // good.
  r.git({"config", "gpg.ssh.allowedSignersFile", (keys.path() / "allowed").string()});
  // With this setting git's log adds verification text to its output, which must not end up in the
  // parsed fields.
  r.git({"config", "log.showSignature", "true"});
  auto ok = diff::signature(repo, good);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->status, diff::SignatureStatus::Good);
  EXPECT_EQ(ok->signer, std::optional<std::string>("user@example.com"));
  ASSERT_TRUE(ok->key.has_value());
  EXPECT_TRUE(ok->key->starts_with("SHA256:")) << *ok->key;

  auto other = diff::signature(repo, stranger);
  ASSERT_TRUE(other.has_value());
  // The signature fits the commit, but its key is not in the list, so the state differs from both
  // good and bad, and the key is still reported.
  EXPECT_EQ(other->status, diff::SignatureStatus::Untrusted);
  EXPECT_EQ(other->signer, std::nullopt) << "an empty signer is null";
  EXPECT_TRUE(other->key.has_value());

  auto forged = diff::signature(repo, bad);
  ASSERT_TRUE(forged.has_value());
  EXPECT_EQ(forged->status, diff::SignatureStatus::Bad);

  // An id that no object has gives no value, the same answer as for an unsigned commit.
  EXPECT_EQ(diff::signature(repo, std::string(40, '0')), std::nullopt);

  // The details carry it, and log.showSignature does not disturb the fields.
  auto d = diff::commit_detail(repo, good);
  ASSERT_TRUE(d.has_value()) << d.error().display();
  EXPECT_EQ(d->oid, good);
  EXPECT_EQ(d->message, "signed");
  // The details must agree with the separate call on status, signer and key alike.
  EXPECT_EQ(d->signature, ok);
  auto fd = diff::commit_file_diff(repo, good, "f");
  ASSERT_TRUE(fd.has_value()) << fd.error().display();
  EXPECT_EQ(fd->hunks.size(), 1u);
}

}  // namespace
}  // namespace corvalent
