// ctest-label: git
#include "corvalent/remote.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "corvalent/branch.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using testing::handle;
using testing::TestRepo;

TEST(RemoteUrlHost, TakesTheHostFromEveryUrlForm) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"ssh://git@host.example:2222/srv/repo.git", "host.example"},
      {"ssh://user:secret@host.example/repo", "host.example"},
      {"https://host.example/team/repo.git", "host.example"},
      {"https://host.example", "host.example"},
      {"git@host.example:team/repo.git", "host.example"},
      {"host.example:repo.git", "host.example"},
      // An "@" in the path never names the host.
      {"https://host.example/team@example/repo.git", "host.example"},
      {"ssh://host.example/~user/a@b", "host.example"},
      {"git@host.example:team@x/repo.git", "host.example"},
      {"/srv/git/repo.git", std::nullopt},
      {"ssh:///srv/repo", std::nullopt},
      {"file:///srv/repo", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remote::url_host(c.url), c.host) << c.url;
}

TEST(RemoteDefault, PrefersOriginThenTheOnlyRemote) {
  struct Case {
    std::vector<std::string> remotes;
    std::optional<std::string> result;
    std::string refusal;
  };
  const Case cases[] = {
      {{"origin", "upstream"}, "origin", ""},
      {{"upstream"}, "upstream", ""},
      {{"upstream", "mirror"},
       std::nullopt,
       "This repo has several remotes and no origin. Set an upstream, then push."},
      {{}, std::nullopt, "This repo has no remote. Add one, then push."},
  };
  for (const auto& c : cases) {
    TestRepo r;
    for (const auto& name : c.remotes) r.git({"remote", "add", name, "/srv/" + name});
    auto got = remote::default_remote(handle(r));
    if (c.result) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.result);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code(), "invalid");
      EXPECT_EQ(got.error().message(), c.refusal);
    }
  }
}

TEST(RemoteUrls, DropsOnlyAdjacentRepeats) {
  TestRepo adjacent;
  adjacent.git({"remote", "add", "a", "/srv/one"});
  adjacent.git({"remote", "add", "b", "/srv/one"});
  adjacent.git({"remote", "add", "c", "/srv/two"});
  EXPECT_EQ(remote::urls(handle(adjacent)), (std::vector<std::string>{"/srv/one", "/srv/two"}));

  TestRepo apart;
  apart.git({"remote", "add", "a", "/srv/one"});
  apart.git({"remote", "add", "b", "/srv/two"});
  apart.git({"remote", "add", "c", "/srv/one"});
  EXPECT_EQ(remote::urls(handle(apart)),
            (std::vector<std::string>{"/srv/one", "/srv/two", "/srv/one"}));

  EXPECT_TRUE(remote::urls(repo::Repo{"/nonexistent/folder", "/nonexistent/folder/.git"}).empty());
}

// One `git remote -v` gives every name, a remote without a URL or with only a
// push URL too, and the fetch URLs whole, spaces in a path kept.
TEST(RemoteList, NamesAndFetchUrlsFromOneListing) {
  TestRepo r;
  r.git({"remote", "add", "origin", "/srv/my repo"});
  r.git({"config", "remote.nourl.fetch", "+refs/heads/*:refs/remotes/nourl/*"});
  r.git({"config", "remote.pushonly.pushurl", "ssh://q/z"});
  r.git({"remote", "add", "two", "/srv/two"});
  r.git({"remote", "set-url", "--add", "--push", "two", "ssh://p/y"});
  auto listed = remote::list(handle(r));
  EXPECT_TRUE(listed.read);
  EXPECT_EQ(listed.names, (std::vector<std::string>{"nourl", "origin", "pushonly", "two"}));
  EXPECT_EQ(listed.urls, (std::vector<std::string>{"/srv/my repo", "/srv/two"}));
  // The names `git remote` itself lists.
  std::vector<std::string> plain;
  std::istringstream names(r.git({"remote"}));
  for (std::string line; std::getline(names, line);) plain.push_back(line);
  EXPECT_EQ(listed.names, plain);

  auto failed = remote::list(repo::Repo{"/nonexistent/folder", "/nonexistent/folder/.git"});
  EXPECT_FALSE(failed.read);
  EXPECT_TRUE(failed.names.empty() && failed.urls.empty());
}

std::optional<std::string> upstream_of(const repo::Repo& repo, const std::string& name) {
  auto all = branch::list(repo);
  if (!all) return std::nullopt;
  for (const auto& b : *all) {
    if (b.name == name && b.kind == branch::BranchKind::Local) return b.upstream;
  }
  return std::nullopt;
}

TEST(RemotePush, SetsTheUpstreamOnceThenPushesToIt) {
  TestRepo origin(true);
  TestRepo r;
  r.commit("first", {{"a.txt", "a\n"}});
  r.git({"remote", "add", "origin", origin.str()});
  auto repo = handle(r);

  ASSERT_TRUE(remote::push(repo));
  EXPECT_EQ(upstream_of(repo, "main"), "origin/main");
  EXPECT_EQ(origin.git({"rev-parse", "main"}), r.head() + "\n");

  // With an upstream, `push` alone is used even where no default remote
  // could be chosen.
  r.git({"remote", "rename", "origin", "first"});
  r.git({"remote", "add", "second", "/srv/none"});
  r.commit("second", {{"a.txt", "b\n"}});
  auto pushed = remote::push(repo);
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(origin.git({"rev-parse", "main"}), r.head() + "\n");

  // A new branch without upstream now has no default remote to go to.
  r.git({"switch", "-q", "-c", "topic"});
  auto refused = remote::push(repo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "This repo has several remotes and no origin. Set an upstream, then push.");
}

TEST(RemotePush, RefusesADetachedHeadAndReportsRejection) {
  TestRepo origin(true);
  TestRepo r;
  r.commit("first", {{"a.txt", "a\n"}});
  r.git({"remote", "add", "origin", origin.str()});
  auto repo = handle(r);
  ASSERT_TRUE(remote::push(repo));

  TestRepo other;
  other.git({"pull", "-q", origin.str(), "main"});
  other.commit("elsewhere", {{"b.txt", "b\n"}});
  other.git({"push", "-q", origin.str(), "main"});
  r.commit("here", {{"c.txt", "c\n"}});
  auto rejected = remote::push(repo);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().code(), "pushRejected");
  // Our sentence first, then git's lines as lines, without its hints.
  std::string message = rejected.error().message();
  std::vector<std::string> lines;
  for (std::istringstream in(message); std::getline(in, lines.emplace_back());) {
  }
  lines.pop_back();
  ASSERT_GE(lines.size(), 3u) << message;
  EXPECT_EQ(lines[0],
            "The remote has commits you don't have. Pull first, or rebase onto the remote branch, "
            "then push again.");
  EXPECT_EQ(lines[1], "To " + origin.str());
  EXPECT_TRUE(lines[2].starts_with(" ! [rejected]")) << message;
  EXPECT_EQ(message.find("hint:"), std::string::npos) << message;

  r.git({"switch", "-q", "--detach"});
  auto detached = remote::push(repo);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().message(), "You're not on a branch. Switch to a branch, then push.");
}

TEST(RemoteFetch, RefusesNoRemoteThenFetchesEveryRemoteAndPrunes) {
  TestRepo r;
  r.commit("first", {{"a.txt", "a\n"}});
  auto repo = handle(r);
  auto none = remote::fetch(repo);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "This repository has no remote to fetch from.");

  TestRepo one(true), two(true);
  r.git({"push", "-q", one.str(), "main:gone"});
  r.git({"push", "-q", two.str(), "main:kept"});
  r.git({"remote", "add", "one", one.str()});
  r.git({"remote", "add", "two", two.str()});
  ASSERT_TRUE(remote::fetch(repo));
  EXPECT_EQ(r.git({"branch", "-r", "--format=%(refname:short)"}), "one/gone\ntwo/kept\n");

  one.git({"branch", "-D", "gone"});
  ASSERT_TRUE(remote::fetch(repo));
  EXPECT_EQ(r.git({"branch", "-r", "--format=%(refname:short)"}), "two/kept\n");
}

// What a fetch reports is what changed among the remote-tracking branches
// and tags, by remote, whatever the checked-out branch's upstream did.
TEST(RemoteFetch, ReportsWhatArrivedByRemote) {
  struct Case {
    std::string name;
    std::function<void(TestRepo& up)> change;  // a clone that pushes to both remotes
    remote::FetchReport report;
  };
  using remote::RemoteNews;
  const std::vector<Case> cases = {
      {"nothing", [](TestRepo&) {}, {}},
      {"a new branch",
       [](TestRepo& up) {
         up.git({"push", "-q", "origin", "main:from-other"});
       },
       {{RemoteNews{.remote = "origin", .new_branches = 1}}, 0}},
      {"the upstream moved and a tag came",
       [](TestRepo& up) {
         up.commit("more", {{"b.txt", "b\n"}});
         up.git({"tag", "v2"});
         up.git({"push", "-q", "origin", "main", "v2"});
       },
       {{RemoteNews{.remote = "origin", .updated_branches = 1}}, 1}},
      {"a branch gone, another remote's new one",
       [](TestRepo& up) {
         up.git({"push", "-q", "origin", ":old"});
         up.git({"push", "-q", "side", "main:x"});
       },
       {{RemoteNews{.remote = "origin", .removed_branches = 1},
         RemoteNews{.remote = "side/mirror", .new_branches = 1}},
        0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo origin(true), mirror(true);
    TestRepo up;
    up.commit("first", {{"a.txt", "a\n"}});
    up.git({"remote", "add", "origin", origin.str()});
    up.git({"remote", "add", "side", mirror.str()});
    up.git({"push", "-q", "origin", "main", "main:old"});
    TestRepo r;
    r.git({"remote", "add", "origin", origin.str()});
    // A remote whose name has a folder in it.
    r.git({"remote", "add", "side/mirror", mirror.str()});
    ASSERT_TRUE(remote::fetch(handle(r)));
    c.change(up);
    auto got = remote::fetch(handle(r));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.report);
  }
}

}  // namespace
}  // namespace corvalent
