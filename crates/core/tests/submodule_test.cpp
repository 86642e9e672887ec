// ctest-label: git
#include "corvalent/submodule.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "corvalent/git.hpp"
#include "test_repo.hpp"

namespace corvalent::submodule {
namespace {

namespace fs = std::filesystem;
using testing::handle;
using testing::read_file;
using testing::sh;
using testing::TempDir;
using testing::TestRepo;
using St = SubmoduleState;

TEST(SubmoduleParse, StatusLines) {
  const std::string a(40, 'a');
  struct Case {
    std::string line;
    std::vector<std::string> known;
    std::vector<Submodule> want;
  };
  for (const auto& c : std::vector<Case>{
           {" " + a + " lib (heads/main)", {}, {{"lib", a, St::Ok}}},
           {"+" + a + " lib (v1.0-2-gabcdef0)", {}, {{"lib", a, St::Modified}}},
           {"-" + a + " lib", {}, {{"lib", std::nullopt, St::Uninitialized}}},
           {"U" + a + " lib", {}, {{"lib", a, St::Conflict}}},
           // Paths with spaces are read whole.
           {" " + a + " my lib (heads/main)", {}, {{"my lib", a, St::Ok}}},
           {"-" + a + " my lib", {"my lib"}, {{"my lib", std::nullopt, St::Uninitialized}}},
           {"-" + a + " my lib", {}, {{"my lib", std::nullopt, St::Uninitialized}}},
           // A path that itself ends like a description.
           {" " + a + " c (d)", {"c (d)"}, {{"c (d)", a, St::Ok}}},
           {" " + a + " c (d) (heads/main)", {"c (d)", "c"}, {{"c (d)", a, St::Ok}}},
           {"-" + a + " c (d)", {}, {{"c (d)", std::nullopt, St::Uninitialized}}},
           {"x", {}, {}},
           {"", {}, {}},
           {"-" + a, {}, {}},
           {"?" + a + " odd\r", {}, {{"odd", a, St::Ok}}},
       }) {
    EXPECT_EQ(parse_status(c.line + "\n", c.known), c.want) << c.line;
  }
}

class Submodules : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = sub_.commit("one", {{"s.txt", "1\n"}});
    second_ = sub_.commit("two", {{"s.txt", "2\n"}});
    top_.commit("top");
    for (const char* p : {"lib", "my lib"}) {
      top_.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub_.str(), p});
    }
    top_.commit("add submodules");
    clone_ = dir_.path() / "clone";
    sh(dir_.path(), {"git", "clone", "-q", top_.str(), clone_.string()});
  }

  TestRepo sub_;
  TestRepo top_;
  TempDir dir_;
  fs::path clone_;
  std::string first_, second_;
};

TEST_F(Submodules, StatusAndUpdate) {
  auto repo = handle(clone_);
  auto fresh = list(repo);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(*fresh, (std::vector<Submodule>{{"lib", std::nullopt, St::Uninitialized},
                                            {"my lib", std::nullopt, St::Uninitialized}}));

  // Only the named path, space and all.
  ASSERT_TRUE(update(repo, std::vector<std::string>{"my lib"}));
  EXPECT_EQ(list(repo).value(), (std::vector<Submodule>{{"lib", std::nullopt, St::Uninitialized},
                                                        {"my lib", second_, St::Ok}}));
  ASSERT_TRUE(update(repo));
  EXPECT_EQ(list(repo).value(),
            (std::vector<Submodule>{{"lib", second_, St::Ok}, {"my lib", second_, St::Ok}}));

  sh(clone_ / "my lib", {"git", "checkout", "-q", first_});
  EXPECT_EQ(list(repo).value(),
            (std::vector<Submodule>{{"lib", second_, St::Ok}, {"my lib", first_, St::Modified}}));
  // Back to the recorded commit.
  ASSERT_TRUE(update(repo, std::vector<std::string>{}));
  EXPECT_EQ(list(repo).value()[1], (Submodule{"my lib", second_, St::Ok}));

  auto bad = update(repo, std::vector<std::string>{"no such"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "git");
}

TEST(SubmoduleList, NoGitmodulesNoSubmodules) {
  TestRepo r;
  r.commit("c");
  EXPECT_EQ(list(handle(r.path())).value(), std::vector<Submodule>{});
  // Without the file git is not asked, even where git would fail.
  EXPECT_EQ(list({"/nonexistent/x", "/nonexistent/x/.git"}).value(), std::vector<Submodule>{});
}

// Puts a folder holding only `git` (no git-lfs) in place of PATH.
class NoLfsOnPath {
 public:
  NoLfsOnPath() {
    fs::create_symlink("/usr/bin/git", dir_.path() / "git");
    const char* old = getenv("PATH");
    old_ = old ? old : "";
    setenv("PATH", dir_.str().c_str(), 1);
  }
  ~NoLfsOnPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  TempDir dir_;
  std::string old_;
};

TEST(Lfs, InfoAndPull) {
  TestRepo src;
  src.git({"lfs", "install", "--local"});
  src.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
  src.commit("lfs files", {{"a.bin", std::string(3000, 'a')}, {"b/c.bin", "ccc"}, {"t.txt", "t"}});
  auto info = lfs_info(handle(src.path()));
  EXPECT_EQ(info, (LfsInfo{true, true, 2}));

  TestRepo remote(true);
  src.git({"remote", "add", "origin", remote.str()});
  src.git({"push", "-q", "origin", "main"});  // the hook uploads the objects

  TempDir d;
  fs::path clone = d.path() / "clone";
  sh(d.path(),
     {"env", "GIT_LFS_SKIP_SMUDGE=1", "git", "clone", "-q", remote.str(), clone.string()});
  ASSERT_TRUE(read_file(clone / "a.bin").starts_with("version https://git-lfs"));
  sh(clone, {"git", "lfs", "install", "--local"});
  auto pulled = lfs_pull(handle(clone));
  ASSERT_TRUE(pulled) << pulled.error().message();
  EXPECT_TRUE(read_file(clone / "a.bin") == std::string(3000, 'a'));
  EXPECT_EQ(read_file(clone / "b/c.bin"), "ccc");

  {
    NoLfsOnPath no_lfs;
    ASSERT_TRUE(git::try_run(clone.string(), {"version"}));  // git itself still runs
    EXPECT_EQ(lfs_info(handle(clone)), (LfsInfo{false, true, 0}));
    auto refused = lfs_pull(handle(clone));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "invalid");
    EXPECT_EQ(refused.error().message(), kLfsMissing);
  }
}

// In a repository set up for LFS, git without git-lfs fails in its filters
// and hooks with the shell's words: each such failure says that Git LFS
// isn't installed and how to install it, and other failures stay git's.
TEST(Lfs, MissingIsSaidWhereverGitNeedsIt) {
  TestRepo r;
  r.git({"lfs", "install", "--local"});
  r.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
  r.commit("lfs file", {{"a.bin", "aaa"}});
  r.git({"branch", "other"});
  TestRepo remote(true);
  r.git({"remote", "add", "origin", remote.str()});
  r.commit("more", {{"t.txt", "t"}});
  r.write("a.bin", "bbb");

  NoLfsOnPath no_lfs;
  const std::vector<std::vector<std::string>> needing_lfs = {
      {"add", "--", "a.bin"},                    // the clean filter
      {"diff", "--no-ext-diff", "--", "a.bin"},  // the same, to compare
      {"checkout", "-q", "-f", "other"},         // the smudge filter
      {"push", "-q", "origin", "main"},          // the pre-push hook
      {"lfs", "pull"},
  };
  for (const auto& args : needing_lfs) {
    auto failed = git::run(r.str(), args);
    ASSERT_FALSE(failed) << args[0];
    EXPECT_EQ(failed.error().code(), "invalid") << args[0];
    EXPECT_EQ(failed.error().message(), git::kLfsMissing) << args[0];
  }
  auto other = git::run(r.str(), {"checkout", "-q", "no-such-branch"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code(), "git");
  EXPECT_NE(other.error().message().find("no-such-branch"), std::string::npos);
}

// LFS found once is taken as there for that PATH; one that was missing is
// looked for again, so installing it while the program runs shows.
TEST(Lfs, InstalledMeanwhileShowsAndFoundStaysFound) {
  TestRepo r;
  r.commit("c", {{".gitattributes", "*.bin filter=lfs\n"}});
  NoLfsOnPath no_lfs;
  fs::path bin = getenv("PATH");
  EXPECT_FALSE(lfs_info(handle(r.path())).installed);
  fs::create_symlink("/usr/bin/git-lfs", bin / "git-lfs");
  EXPECT_TRUE(lfs_info(handle(r.path())).installed);
  fs::remove(bin / "git-lfs");
  EXPECT_TRUE(lfs_info(handle(r.path())).installed);
}

TEST(Lfs, UsedOnlyWhenTheAttributesSaySo) {
  TestRepo r;
  r.commit("c");
  EXPECT_EQ(lfs_info(handle(r.path())), (LfsInfo{true, false, 0}));
  r.write(".gitattributes", "# big files once went through filter=lfs\n*.txt text\n");
  EXPECT_EQ(lfs_info(handle(r.path())), (LfsInfo{true, true, 0}));
  r.write(".gitattributes", "\xff\xfe filter=lfs\n");  // not UTF-8
  EXPECT_EQ(lfs_info(handle(r.path())), (LfsInfo{true, false, 0}));
  // A link to an endless device is not read: the attributes say nothing.
  std::filesystem::remove(r.path() / ".gitattributes");
  std::filesystem::create_symlink("/dev/zero", r.path() / ".gitattributes");
  EXPECT_EQ(lfs_info(handle(r.path())), (LfsInfo{true, false, 0}));
}

}  // namespace
}  // namespace corvalent::submodule
