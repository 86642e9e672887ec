// ctest-label: unit
#include "corvalent/fsx.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "corvalent/process.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(FsxLocal, FilesRoundTripAndErrorsAreTheSystems) {
  TempDir dir;
  std::string file = dir.str() + "/a b.txt";
  // The explicit length of 3 keeps the NUL byte in the string; built from the literal alone, it
  // would end after "x". Reading back the same three bytes shows that content is treated as bytes
  // and not as text.
  ASSERT_TRUE(fsx::write(file, std::string("x\0y", 3)).has_value());
  auto back = fsx::read(file);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, std::string("x\0y", 3));
  EXPECT_EQ(fsx::stat(file).len, 3u);

  auto missing = fsx::read(dir.str() + "/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, io::Error::Kind::Os);
  EXPECT_EQ(missing.error().os_code, ENOENT);

  // The length of 8 takes in the NUL and the "b" after it. Passed on as a C string, the path would
  // name /tmp/a, another file, so it is refused as InvalidInput instead of getting an error from
  // the system.
  auto nul = fsx::read(std::string("/tmp/a\0b", 8));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind, io::Error::Kind::InvalidInput);

  // Removing a folder is refused by the system.
  ASSERT_TRUE(fsx::mkdirp(dir.str() + "/d/e/f").has_value());
  // The second call finds the whole path in place and must still succeed, so callers need not look
  // first.
  ASSERT_TRUE(fsx::mkdirp(dir.str() + "/d/e/f").has_value());
  EXPECT_FALSE(fsx::remove(dir.str() + "/d/e/f").has_value());
  // A file where a folder should be: at the end it exists, in the middle it
  // is not a folder.
  EXPECT_EQ(fsx::mkdirp(file).error().os_code, EEXIST);
  EXPECT_EQ(fsx::mkdirp(file + "/sub/deeper").error().os_code, ENOTDIR);
  ASSERT_TRUE(fsx::remove(file).has_value());
  EXPECT_FALSE(fsx::stat(file).exists);
}

// A file the program did not write may be a link to a device, a FIFO or a
// folder: each is refused at once, and a regular file only up to the bound.
TEST(FsxLocal, ReadTakesRegularFilesUpToTheBound) {
  // /dev/zero never ends, and a plain open of a FIFO for reading waits for a writer that never
  // comes. If read took either of them, this test would hang or run out of memory rather than fail
  // an expectation.
  TempDir dir;
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "fifo", dir.path() / "to-fifo");
  fs::create_directory(dir.path() / "sub");
  for (const char* name : {"zero", "fifo", "to-fifo", "sub"}) {
    auto r = fsx::read(dir.str() + "/" + name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_NE(r.error().message(), "") << name;
  }
  EXPECT_EQ(fsx::read(dir.str() + "/sub").error().os_code, EISDIR);

  std::string file = dir.str() + "/ten";
  ASSERT_TRUE(fsx::write(file, "0123456789").has_value());
  // The bound is inclusive: ten bytes pass with a bound of 10 and fail with 9. An oversized file
  // gives an error and not its first 9 bytes.
  EXPECT_EQ(fsx::read_bounded(file, 10).value_or("?"), "0123456789");
  auto over = fsx::read_bounded(file, 9);
  ASSERT_FALSE(over.has_value());
  EXPECT_NE(over.error().message().find("larger than 9 bytes"), std::string::npos);
}

// Both calls look at what the link points to: stat reports a folder for "link", and canonicalize
// gives the path of "real".
TEST(FsxLocal, StatFollowsLinksAndCanonicalizeResolvesThem) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  auto st = fsx::stat((dir.path() / "link").string());
  EXPECT_TRUE(st.exists);
  EXPECT_TRUE(st.is_dir);
  auto canon = fsx::canonicalize((dir.path() / "link").string());
  ASSERT_TRUE(canon.has_value());
  EXPECT_EQ(*canon, (dir.path() / "real").string());
  // A missing path is no error for stat, which returns a plain value with exists false and the
  // other fields at false and 0.
  auto gone = fsx::stat((dir.path() / "gone").string());
  EXPECT_FALSE(gone.exists);
  EXPECT_FALSE(gone.is_dir);
  EXPECT_EQ(gone.len, 0u);
}

TEST(FsxLocal, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  TempDir dir;
  std::string file = dir.str() + "/journal.json";
  ASSERT_TRUE(fsx::write(file, "old").has_value());
  ASSERT_TRUE(fsx::write_atomic(file, "new contents").has_value());
  EXPECT_EQ(fsx::read(file).value_or(""), "new contents");
  int entries = 0;
  // The file is the only thing the test put in this folder, so a second entry would be a temporary
  // left behind by write_atomic.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  // The missing parent folders are not created for the caller; the write fails.
  EXPECT_FALSE(fsx::write_atomic(dir.str() + "/no/such/dir/x", "a").has_value());
}

// Writes and copies below a root never follow a link: not a folder on the
// way, not the file at the end.
TEST(FsxBeneath, LinksOnTheWayAreRefused) {
  TempDir root, outside;
  fs::create_directory(root.path() / "real");
  fs::create_directory_symlink(outside.path(), root.path() / "out");
  // The target does not exist, so the link dangles. A write that followed it would create f in the
  // outside folder, which the check for an empty folder below would notice.
  fs::create_symlink(outside.path() / "f", root.path() / "real/f-link");
  const std::string msg = " goes through a link, so it was left alone.";

  ASSERT_TRUE(fsx::write_beneath(root.str(), "real/./new.txt", "n").has_value());
  EXPECT_EQ(fsx::read(root.str() + "/real/new.txt").value_or("?"), "n");
  // The three paths place the link as the parent folder, further up with a missing folder after
  // it, and as the file itself. The error names the path as the caller gave it.
  for (std::string rel : {"out/f", "out/sub/f", "real/f-link"}) {
    SCOPED_TRACE(rel);
    auto w = fsx::write_beneath(root.str(), rel, "x");
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().message(), rel + msg);
    auto c = fsx::check_beneath(root.str(), rel);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), rel + msg);
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // A path that climbs out with ".." is refused as well, though no link is involved; the next line
  // makes sure that nothing landed beside the root.
  EXPECT_FALSE(fsx::write_beneath(root.str(), "../escape", "x").has_value());
  EXPECT_FALSE(fs::exists(root.path().parent_path() / "escape"));
  // The link at the end may stand when the caller replaces it itself.
  EXPECT_TRUE(fsx::check_beneath(root.str(), "real/f-link", true).has_value());
  // The flag excuses the last part of the path only. Here the link is "out", a folder on the way,
  // so the path is still refused.
  EXPECT_FALSE(fsx::check_beneath(root.str(), "out/f", true).has_value());
  // Missing files and folders have no link to follow.
  EXPECT_TRUE(fsx::check_beneath(root.str(), "real/none/deeper").has_value());

  // The answer comes from the text of the path alone, with no root given to look in. "a/.." folds
  // back to the root, while "a/../b" still names b. The empty path counts as the root too.
  for (auto [rel, names] : std::vector<std::pair<std::string, bool>>{{"", true},
                                                                     {".", true},
                                                                     {"./", true},
                                                                     {"a/..", true},
                                                                     {"a/../b", false},
                                                                     {"a", false},
                                                                     {"./a", false}}) {
    EXPECT_EQ(fsx::names_root(rel), names) << rel;
  }
}

TEST(FsxBeneath, CopyKeepsLinksAsLinksAndNeverWritesThroughThem) {
  TempDir src, dst, outside;
  fs::create_directories(src.path() / "tree/sub");
  src.file("tree/sub/data.bin", "data");
  ::chmod((src.path() / "tree/sub/data.bin").c_str(), 0751);
  // The link's text is relative and is copied as it stands, so the link in the copy points to the
  // data.bin beside it in the copy, not back into the source.
  fs::create_symlink("sub/data.bin", src.path() / "tree/rel-link");

  // The folders a and b do not exist yet below the destination, so the copy has to make them.
  ASSERT_TRUE(fsx::copy_beneath(src.str() + "/tree", dst.str(), "a/b/tree").has_value());
  EXPECT_EQ(fsx::read(dst.str() + "/a/b/tree/sub/data.bin").value_or("?"), "data");
  // A mode as unusual as 0751 would hardly come from the defaults for new files, so a match means
  // that it was copied.
  EXPECT_EQ(fs::status(dst.path() / "a/b/tree/sub/data.bin").permissions(), fs::perms(0751));
  EXPECT_EQ(fs::read_symlink(dst.path() / "a/b/tree/rel-link"), "sub/data.bin");
  // Copied again over itself: the link is replaced, not followed.
  ASSERT_TRUE(fsx::copy_beneath(src.str() + "/tree", dst.str(), "a/b/tree").has_value());

  // The destination carries links out: a folder, a file, a folder on the way.
  fs::create_directory_symlink(outside.path(), dst.path() / "dir-out");
  fs::create_symlink(outside.path() / "file", dst.path() / "file-out");
  fs::create_directories(dst.path() / "merge");
  // "merge" is a real folder, and the link waits inside it under the name of a file in tree/sub.
  // Checking the destination path alone would miss it; each entry has to be checked as it is
  // copied.
  fs::create_symlink(outside.path() / "data.bin", dst.path() / "merge/data.bin");
  src.file("file.txt", "f");
  const std::pair<std::string, std::string> cases[] = {
      {"/tree", "dir-out"},
      {"/file.txt", "file-out"},
      {"/file.txt", "dir-out/deeper/file.txt"},
      {"/tree/sub", "merge"},
  };
  // A link copied onto a link replaced it above. Here a file or a folder meets a link in its way,
  // and the copy must stop with an error.
  for (const auto& [from, rel] : cases) {
    SCOPED_TRACE(rel);
    auto c = fsx::copy_beneath(src.str() + from, dst.str(), rel);
    ASSERT_FALSE(c.has_value());
    EXPECT_NE(c.error().message().find("goes through a link"), std::string::npos)
        << c.error().message();
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(FsxLocal, CountLines) {
  TempDir dir;
  std::string a = dir.str() + "/a", b = dir.str() + "/b";
  // The text after the last line feed counts as a line, so "a\nb" has 2 lines although it has one
  // line feed.
  ASSERT_TRUE(fsx::write(a, "a\nb").has_value());
  ASSERT_TRUE(fsx::write(b, std::string("\0", 1)).has_value());
  EXPECT_TRUE(fsx::count_lines(std::vector<std::string>{}).empty());
  // Cut at its NUL byte, the last path would name the file a.
  auto counts =
      fsx::count_lines({a, b, dir.str() + "/missing", "ssh://other/x", a + std::string("\0b", 2)});
  // The result has one slot per path, in the order given, and a path that can't be counted leaves
  // its slot empty instead of failing the call. The file b holds a single NUL byte and gets no
  // count either.
  ASSERT_EQ(counts.size(), 5u);
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(counts[1], std::nullopt);
  EXPECT_EQ(counts[2], std::nullopt);
  EXPECT_EQ(counts[3], std::nullopt);
  EXPECT_EQ(counts[4], std::nullopt);
}

TEST(FsxLocal, ExecReportsExitAndStartFailures) {
  TempDir dir;
  // pwd shows that the child runs in the given folder, and the two echoed texts show that the
  // streams are kept apart.
  auto ok = fsx::exec(dir.str(), "sh", {"-c", "pwd; echo err >&2"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->stdout_bytes, dir.str() + "\n");
  EXPECT_EQ(ok->stderr_bytes, "err\n");

  // The shell kills itself here. A program that started and ended badly is a result with ok false;
  // an error is kept for one that could not be started.
  auto killed = fsx::exec(dir.str(), "sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(killed.has_value());
  EXPECT_FALSE(killed->ok);

  auto missing = fsx::exec(dir.str(), "no-such-program-here", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code, ENOENT);
  // An empty working folder is no folder, not the program's own.
  auto nowhere = fsx::exec("", "true", {});
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().os_code, ENOENT);

  // A NUL byte cannot reach the system; cut there, each of these would run.
  const std::string nul("x\0y", 3);
  struct NulCase {
    std::string cwd, program;
    std::vector<std::string> args;
  };
  const NulCase nul_cases[] = {
      {dir.str() + nul, "true", {}},
      {dir.str(), "true" + nul, {}},
      {dir.str(), "sh", {"-c", "exit 0" + nul}},
  };
  for (const auto& c : nul_cases) {
    auto refused = fsx::exec(c.cwd, c.program, c.args);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, io::Error::Kind::InvalidInput);
  }

  // "$SHELL" is the user's shell; without SHELL the password database's.
  std::string saved = getenv("SHELL") ? getenv("SHELL") : "";
  setenv("SHELL", "/bin/sh", 1);
  auto viash = fsx::exec(dir.str(), "$SHELL", {"-c", "echo hi"});
  ASSERT_TRUE(viash.has_value());
  EXPECT_EQ(viash->stdout_bytes, "hi\n");
  unsetenv("SHELL");
  // With nothing after the command string, $0 is the name the shell was started under, so the
  // output tells which shell was picked.
  auto fallback = fsx::exec(dir.str(), "$SHELL", {"-c", "echo \"$0\""});
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->stdout_bytes, process::user_shell() + "\n");
  if (!saved.empty()) setenv("SHELL", saved.c_str(), 1);
}

TEST(FsxLocal, WatchAndHome) {
  // A local path is accepted without having to exist.
  EXPECT_TRUE(fsx::watch("/some/local/repo").has_value());
  std::string saved = getenv("HOME") ? getenv("HOME") : "";
  // HOME changes between the two calls and the answer changes with it, so home must read it each
  // time and not keep the first value. Unset, it gives an empty string and not an error.
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(fsx::home("/x"), "/home/ann");
  unsetenv("HOME");
  EXPECT_EQ(fsx::home("/x"), "");
  if (!saved.empty()) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace corvalent
