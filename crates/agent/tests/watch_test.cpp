// ctest-label: git
// The repository watcher on real repositories: change pushes and their paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "frame_pipe.hpp"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

void make_repo(const fs::path& dir) {
  fs::create_directories(dir);
  sh(dir, {"git", "init", "-q", "-b", "main"});
  write_file(dir / "a.txt", "one\n");
  sh(dir, {"git", "add", "a.txt"});
  sh(dir, {"git", "commit", "-q", "-m", "first"});
}

// Reads frames until a push arrives; replies are not expected meanwhile.
Frame next_push(FramePipe& agent) {
  auto f = agent.read();
  if (!f) {
    ADD_FAILURE() << "agent output ended while waiting for a push";
    return {};
  }
  // Pushes have id 0, so the fallback of 99 makes a header without an id fail as well.
  EXPECT_EQ(f->header.value("id", std::uint64_t{99}), 0u) << f->header_text;
  return std::move(*f);
}

// Written out as text to fix the key order id, method, data, which a dumped Json object would sort
// differently. The path alone is dumped, for its quotes and escapes.
std::string push_header(const std::string& path) {
  return R"({"id":0,"method":"changed","data":{"path":)" + Json(path).dump() + "}}";
}

TEST(AgentWatcher, PushesChangedWhenTheRepositoryMoves) {
  TempDir dir;
  const fs::path repo = dir.path() / "repo";
  make_repo(repo);
  FramePipe agent;
  // Waiting for this reply puts the watch in place before the first git command, so the setup
  // commit is not what gets announced.
  EXPECT_EQ(agent.call(1, "watch", {{"path", repo.string()}, {"recursive", false}}).header_text,
            R"({"id":1})");

  struct Step {
    std::string what;
    std::vector<std::string> git;  // run in the repository
    std::string edit;              // or: a file to write
  };
  // The order matters: the edit gives "git add" something to stage, the staged change gives "git
  // stash" something to save, and the tag adds a ref to pack. The steps cover changes to commits,
  // the index, refs and the working folder.
  const std::vector<Step> steps = {
      {"commit", {"git", "commit", "-q", "--allow-empty", "-m", "second"}, ""},
      {"edit of a clean tracked file", {}, "a.txt"},
      {"staging", {"git", "add", "a.txt"}, ""},
      {"stash", {"git", "stash", "-q"}, ""},
      {"tag", {"git", "tag", "v1"}, ""},
      {"ref packing", {"git", "pack-refs", "--all"}, ""},
      {"new untracked file", {}, "new.txt"},
  };
  for (const auto& s : steps) {
    if (!s.git.empty()) sh(repo, s.git);
    if (!s.edit.empty()) write_file(repo / s.edit, "changed " + s.what + "\n");
    // Blocks until the push for this step arrives, so the next change is not made before this one
    // has been announced.
    Frame f = next_push(agent);
    EXPECT_EQ(f.header_text, push_header(repo.string())) << s.what;
    EXPECT_EQ(f.body, "") << s.what;
  }
  EXPECT_EQ(agent.finish(), 0);
  EXPECT_EQ(agent.rest_err(), "");
}

TEST(AgentWatcher, EachSpellingOfAPathIsItsOwnWatch) {
  // Placed in the home folder so that "~/watched-repo" and the absolute path name the same
  // repository.
  const fs::path repo = fs::path(test_home()) / "watched-repo";
  make_repo(repo);
  FramePipe agent;
  const std::string tilde = "~/watched-repo";
  EXPECT_EQ(agent.call(1, "watch", {{"path", tilde}}).header_text, R"({"id":1})");
  EXPECT_EQ(agent.call(2, "watch", {{"path", repo.string()}}).header_text, R"({"id":2})");
  sh(repo, {"git", "commit", "-q", "--allow-empty", "-m", "more"});
  std::set<std::string> seen;
  // One commit has to be announced under both spellings, in either order. The set absorbs repeated
  // pushes for one spelling while the other is still awaited.
  while (seen.size() < 2) {
    Frame f = next_push(agent);
    ASSERT_TRUE(f.header.contains("data")) << f.header_text;
    std::string path = f.header.at("data").at("path");
    // The push repeats the path as the request spelled it, so a client can match it to its own
    // watch without expanding "~".
    EXPECT_TRUE(path == tilde || path == repo.string()) << f.header_text;
    seen.insert(path);
  }
  EXPECT_EQ(agent.finish(), 0);
  // The home folder is not this test's TempDir, so the repository has to be removed by hand.
  fs::remove_all(repo);
}

TEST(AgentWatcher, UnwatchThenWatchStartsAfresh) {
  TempDir dir;
  const fs::path repo = dir.path() / "repo";
  make_repo(repo);
  FramePipe agent;
  EXPECT_EQ(agent.call(1, "watch", {{"path", repo.string()}}).header_text, R"({"id":1})");
  EXPECT_EQ(agent.call(2, "unwatch", {{"path", repo.string()}}).header_text, R"({"id":2})");
  EXPECT_EQ(agent.call(3, "watch", {{"path", repo.string()}}).header_text, R"({"id":3})");
  // Making a branch adds a ref but leaves HEAD, the index and the files alone. If the second watch
  // had been dropped as a leftover of the first, no push would come.
  sh(repo, {"git", "branch", "other"});
  Frame f = next_push(agent);
  EXPECT_EQ(f.header_text, push_header(repo.string()));
  EXPECT_EQ(agent.finish(), 0);
}

TEST(AgentWatcher, EndOfInputEndsTheAgentWithWatchesActive) {
  TempDir dir;
  const fs::path repo = dir.path() / "repo";
  make_repo(repo);
  FramePipe agent;
  EXPECT_EQ(agent.call(1, "watch", {{"path", repo.string()}}).header_text, R"({"id":1})");
  EXPECT_EQ(agent.finish(), 0);
  // Nothing changed after the watch began, so no push is due, and stopping adds no output of its
  // own.
  EXPECT_EQ(agent.rest_out(), "");
  EXPECT_EQ(agent.rest_err(), "");
}

// Where `.git` is a file, the state lives in a git folder elsewhere: a
// linked worktree's own one and the common one of the main folder, a
// submodule's under the superproject's `.git/modules`.
TEST(AgentWatcher, FollowsTheGitFoldersOfALinkedWorktreeAndASubmodule) {
  TempDir dir;
  const fs::path repo = dir.path() / "repo";
  const fs::path wt = dir.path() / "wt";
  const fs::path other = dir.path() / "other";
  const fs::path lib = dir.path() / "lib";
  const fs::path sub = repo / "lib";
  make_repo(repo);
  make_repo(lib);
  sh(repo, {"git", "worktree", "add", "-q", "-b", "side", wt.string()});
  sh(repo, {"git", "worktree", "add", "-q", "-b", "other", other.string()});
  // Git refuses to clone a submodule from a local path unless the file protocol is allowed; -c
  // allows it for this command alone.
  sh(repo,
     {"git", "-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "lib"});
  // The whole layout is finished before an agent starts, so none of these changes can be mistaken
  // for a step's push.
  sh(repo, {"git", "commit", "-q", "-m", "add lib"});

  struct Step {
    std::string what;
    // Where the command runs, which may lie outside the watched folder: a commit in the main
    // folder must still be announced to a watch on the worktree.
    fs::path where;
    std::vector<std::string> git;
  };
  struct Case {
    fs::path watched;
    std::vector<Step> steps;
  };
  // "feature/a" creates the folder refs/heads/feature while the watch is running, and "feature/b"
  // then changes something inside it, so folders that appear later have to be followed too.
  // Detaching HEAD in the other worktree changes state kept under the common git folder, not in
  // the watched worktree's own one.
  const Case cases[] = {
      {wt,
       {
           {"a commit in the main folder", repo, {"commit", "-q", "--allow-empty", "-m", "m"}},
           {"a commit in the worktree", wt, {"commit", "-q", "--allow-empty", "-m", "w"}},
           {"a branch switch in the worktree", wt, {"switch", "-q", "-c", "side2"}},
           {"a branch made in the main folder", repo, {"branch", "feature/a"}},
           {"a branch in a folder made before", repo, {"branch", "feature/b"}},
           {"HEAD detached in another worktree", other, {"switch", "-q", "--detach"}},
       }},
      {sub,
       {
           {"a commit", sub, {"commit", "-q", "--allow-empty", "-m", "in lib"}},
           {"a branch switch", sub, {"switch", "-q", "-c", "lib2"}},
           {"a branch made", sub, {"branch", "lib3"}},
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.watched.string());
    // A new agent per case keeps a single watch active, so a push can come from no other path.
    FramePipe agent;
    EXPECT_EQ(agent.call(1, "watch", {{"path", c.watched.string()}}).header_text, R"({"id":1})");
    for (const auto& s : c.steps) {
      std::vector<std::string> argv = s.git;
      argv.insert(argv.begin(), "git");
      sh(s.where, argv);
      Frame f = next_push(agent);
      // The path is the watched one even when the command ran elsewhere: a commit in repo is
      // reported as wt.
      EXPECT_EQ(f.header_text, push_header(c.watched.string())) << s.what;
    }
    EXPECT_EQ(agent.finish(), 0);
  }
}

}  // namespace
}  // namespace agent::testing
