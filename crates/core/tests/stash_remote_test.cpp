// ctest-label: remote
// The stashes of a repository on another host, through a real sshd on
// 127.0.0.1 and the real agent, against the same folder read locally.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvalent/stash.hpp"
#include "remote_fixture.hpp"
#include "test_repo.hpp"
#include "test_sshd.hpp"

namespace corvalent::stash {
namespace {

namespace fs = std::filesystem;
using testing::sh;

class RemoteStashes : public testing::RemoteTest {};

// The host's git writes the listing whole to the agent: the same rows as
// the listing read here while git writes it.
TEST_F(RemoteStashes, SameRowsAsLocally) {
  fs::path dir = sshd_->make_repo("repo");
  std::ofstream(dir / "a.txt") << "one\n";
  sh(dir, {"git", "add", "a.txt"});
  sh(dir, {"git", "commit", "-q", "-m", "first"});
  for (const char* m : {"older", "bad \xff byte", "newer"}) {
    std::ofstream(dir / "a.txt") << m << "\n";
    sh(dir, {"git", "stash", "push", "-q", "-m", m});
  }
  repo::Repo local{dir.string(), (dir / ".git").string()};
  auto here = list(local);
  auto there = list(remote_repo(dir));
  ASSERT_TRUE(here) << here.error().display();
  ASSERT_TRUE(there) << there.error().display();
  ASSERT_EQ(there->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*there)[i].index, (*here)[i].index);
    EXPECT_EQ((*there)[i].oid, (*here)[i].oid);
    EXPECT_EQ((*there)[i].message, (*here)[i].message);
    EXPECT_EQ((*there)[i].time, (*here)[i].time);
  }
  EXPECT_EQ((*there)[1].message, "On main: bad \xEF\xBF\xBD byte");
}

// The host's git tells a stash with nothing in it in the same words as here,
// so it is refused there too.
TEST_F(RemoteStashes, NothingToStashIsRefused) {
  fs::path dir = sshd_->make_repo("repo");
  std::ofstream(dir / "a.txt") << "one\n";
  sh(dir, {"git", "add", "a.txt"});
  sh(dir, {"git", "commit", "-q", "-m", "first"});
  auto nothing = push(remote_repo(dir), std::nullopt);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "There are no local changes to stash.");
  std::ofstream(dir / "a.txt") << "two\n";
  auto made = push(remote_repo(dir), std::nullopt);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(sh(dir, {"git", "stash", "list", "--format=%gs"}).substr(0, 12), "WIP on main:");
}

}  // namespace
}  // namespace corvalent::stash
