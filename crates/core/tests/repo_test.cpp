// ctest-label: git
#include "corvalent/repo.hpp"

#include <gtest/gtest.h>

#include "corvalent/status.hpp"
#include "corvalent/summary.hpp"
#include "test_repo.hpp"

namespace corvalent::repo {
namespace {

using testing::handle;
using testing::sh;
using testing::TempDir;
using testing::TestRepo;
using testing::trimmed;

TEST(RepoHead, BranchStates) {
  TestRepo unborn;
  auto h = status::head(handle(unborn.path()));
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->branch, "main");
  EXPECT_EQ(h->oid, std::nullopt);
  EXPECT_FALSE(h->detached);

  TestRepo r;
  std::string first = r.commit("one");
  h = status::head(handle(r.path()));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->branch, "main");
  EXPECT_EQ(h->oid, first);
  EXPECT_EQ(h->upstream, std::nullopt);
  EXPECT_EQ(h->ahead, 0u);
  EXPECT_EQ(h->behind, 0u);

  r.commit("two");
  r.git({"checkout", "-q", "--detach", first});
  h = status::head(handle(r.path()));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->branch, std::nullopt);
  EXPECT_EQ(h->oid, first);
  EXPECT_TRUE(h->detached);
}

TEST(RepoHead, UpstreamAheadBehind) {
  TestRepo origin;
  origin.commit("base", {{"a", "1\n"}});
  TempDir dir;
  sh(dir.path(), {"git", "clone", "-q", origin.str(), "clone"});
  auto clone = dir.path() / "clone";
  sh(clone, {"git", "commit", "-q", "--allow-empty", "-m", "local"});
  origin.commit("remote 1");
  origin.commit("remote 2");
  sh(clone, {"git", "fetch", "-q"});

  auto h = status::head(handle(clone));
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->branch, "main");
  EXPECT_EQ(h->upstream, "origin/main");
  EXPECT_EQ(h->ahead, 1u);
  EXPECT_EQ(h->behind, 2u);
}

TEST(RepoInfo, SummaryAndFailure) {
  TestRepo r;
  std::string id = r.commit("one");
  auto info = summary::info(handle(r.path()));
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->path, r.str());
  EXPECT_EQ(info->name, r.path().filename().string());
  EXPECT_EQ(info->head.oid, id);
  EXPECT_TRUE(info->remotes.empty());

  r.git({"remote", "add", "origin", "/nowhere/a"});
  r.git({"remote", "add", "backup", "/nowhere/b"});
  info = summary::info(handle(r.path()));
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->remotes, (std::vector<std::string>{"backup", "origin"}));

  TempDir plain;
  auto bad = summary::info(handle(plain.path()));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<error::Git>());
}

TEST(RepoName, LastComponent) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/home/ann/proj", "proj"},
      {"/home/ann/proj/", "proj"},
      {"/home//ann///proj//", "proj"},
      {"/home/ann/proj/.", "proj"},
      {"/", "repo"},
      {"", "repo"},
      {"/home/..", "repo"},
      {"ssh://box/srv/code", "code"},
      {"ssh://box/srv/code/", "code"},
      {"ssh://box/~", "~"},
      {"ssh://box/~/work/app", "app"},
      {"/tmp/caf\xe9", "caf\xEF\xBF\xBD"},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ((Repo{path, path + "/.git"}.name()), want) << path;
  }
}

TEST(RepoIdentity, EffectiveValues) {
  TestRepo r;
  auto id = handle(r.path()).identity();
  // From the global configuration of the test home.
  EXPECT_EQ(id.name, "Test User");
  EXPECT_EQ(id.email, "user@example.com");
  EXPECT_EQ(id.signing_key, std::nullopt);

  r.git({"config", "user.name", "Ann Local"});
  r.git({"config", "user.signingkey", ""});
  id = handle(r.path()).identity();
  EXPECT_EQ(id.name, "Ann Local");
  EXPECT_EQ(id.signing_key, std::nullopt);

  r.git({"config", "user.signingkey", "ABCD1234"});
  EXPECT_EQ(handle(r.path()).identity().signing_key, "ABCD1234");

  // Read in one run as git's own lookup reads each key: the last value set
  // counts, keys are matched whatever their case, and neighbours don't.
  r.git({"config", "--add", "user.email", "first@example.com"});
  r.git({"config", "--add", "user.email", "last@example.com"});
  r.git({"config", "User.Name", "Cased Name"});
  r.git({"config", "user.nameplate", "not a name"});
  r.git({"config", "user.name.x", "nor this"});
  id = handle(r.path()).identity();
  EXPECT_EQ(id.email, "last@example.com");
  EXPECT_EQ(id.name, "Cased Name");
  EXPECT_EQ(id.email, trimmed(r.git({"config", "--get", "user.email"})));

  TempDir plain;
  testing::isolate_git();
  // Outside a repository the global values still count; nothing fails.
  EXPECT_EQ(handle(plain.path()).identity().signing_key, std::nullopt);
}

}  // namespace
}  // namespace corvalent::repo
