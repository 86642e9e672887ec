// ctest-label: git
#include "corvalent/git.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "corvalent/ssh.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using testing::TestRepo;

// run hands back stdout untouched; a caller that wants a bare id has to cut the line feed off.
TEST(GitRun, ReturnsOutputWithItsLineFeed) {
  TestRepo repo;
  std::string id = repo.commit("first", {{"a.txt", "a\n"}});
  auto out = git::run(repo.str(), {"rev-parse", "HEAD"});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, id + "\n");
}

TEST(GitRun, AllowedCodesAndTheCheck) {
  TestRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  repo.write("a.txt", "b\n");
  // `diff --quiet` exits 1 when there are changes.
  const git::Args args{"diff", "--quiet"};
  // The same command in the same state passes here and fails below, where exit code 1 is not in
  // the allowed list.
  EXPECT_TRUE(git::run(repo.str(), args, {.allowed = {1}, .raw = true}).has_value());
  auto failed = git::run(repo.str(), args);
  ASSERT_FALSE(failed.has_value());
  // get gives a null pointer when the error is of another kind. The arguments are kept joined by
  // single spaces, without "git" in front.
  const auto* g = failed.error().get<error::Git>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->args, "diff --quiet");
}

TEST(GitRun, FailureCarriesTrimmedStderrOrElseStdout) {
  TestRepo repo;
  // git prints this line with "fatal: " in front and a line feed after it; both are gone from the
  // message.
  auto bad = git::run(repo.str(), {"rev-parse", "--verify", "nope"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Needed a single revision");
  // A commit with nothing to commit says so on stdout only.
  repo.commit("first", {{"a.txt", "a\n"}});
  // stderr is empty here, so the code can only be found if the text from stdout is used in its
  // place.
  auto nothing = git::run(repo.str(), {"commit", "-m", "again"});
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().code(), "nothingToCommit");
}

TEST(GitRun, SignalKilledChildIsMinusOne) {
  TestRepo repo;
  // The alias's shell kills git itself.
  const git::Args args{"-c", "alias.die=!kill -9 $PPID", "die"};
  auto out = git::output(repo.str(), args);
  ASSERT_TRUE(out.has_value());
  // A death by signal has no exit code, so -1 stands for it. It is still an output and not an
  // error; check turns it into a failure unless the caller lists -1 as allowed.
  EXPECT_EQ(out->code, -1);
  EXPECT_FALSE(git::check(args, out).has_value());
  EXPECT_TRUE(git::check(args, git::output(repo.str(), args), {-1}).has_value());
}

// A pipe holds far less than these megabytes. If one stream were read to its end before the other,
// git would block writing to the full pipe while the reader waited on the first, and neither would
// go on.
TEST(GitRun, BigOutputOnBothStreamsDoesNotDeadlock) {
  TestRepo repo;
  const git::Args args{"-c", "alias.big=!head -c 3000000 /dev/zero; head -c 4000000 /dev/zero >&2",
                       "big"};
  auto out = git::output(repo.str(), args);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(out->stdout_bytes.size(), 3000000u);
  EXPECT_EQ(out->stderr_bytes.size(), 4000000u);
}

TEST(GitRun, StdinIsWrittenWhileOutputIsDrained) {
  TestRepo repo;
  // 8 << 20 is 8 MiB, more than a pipe takes at once, so the input has to be fed in pieces.
  // Hashing the same bytes from a file gives the id to expect, and a lost or doubled piece would
  // change it.
  std::string big(8 << 20, 'x');
  auto id = git::run(repo.str(), {"hash-object", "--stdin"}, {.input = big});
  ASSERT_TRUE(id.has_value()) << id.error().message();
  repo.write("big.txt", big);
  EXPECT_EQ(*id, repo.git({"hash-object", "big.txt"}));
  // Empty stdin reads end of file at once.
  auto empty = git::run(repo.str(), {"hash-object", "--stdin"}, {.input = ""});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");
}

TEST(GitRun, GitThatIgnoresItsStdinIsAnIoError) {
  TestRepo repo;
  // With 16 MiB to send, most is still unwritten when git exits without reading it, so the write
  // meets a closed pipe.
  std::string big(16 << 20, 'x');
  // Even in a program that left SIGPIPE at its default (a fresh process, so
  // that no earlier run has set it up).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if run returned an "io" error. Killed by SIGPIPE, it would have no
  // exit code and the expectation would fail.
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_DFL);
        auto r = git::run(repo.str(), {"version"}, {.input = big});
        std::_Exit(!r && r.error().code() == "io" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  auto out = git::run(repo.str(), {"version"}, {.input = big});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "io");
}

TEST(GitRun, EnvironmentPairsReachGit) {
  TestRepo repo;
  auto out =
      git::run(repo.str(), {"var", "GIT_AUTHOR_IDENT"},
               {.env = {{"GIT_AUTHOR_NAME", "Env Name"}, {"GIT_AUTHOR_DATE", "1600000000 +0000"}}});
  ASSERT_TRUE(out.has_value());
  // The identity goes on with an address and a time, so only the first 8 characters, the length of
  // "Env Name", are compared.
  EXPECT_EQ(out->substr(0, 8), "Env Name");
}

TEST(GitRun, AFolderThatIsGoneIsNotAMissingGit) {
  TestRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  const auto before = std::filesystem::current_path();
  // The process moves into a working repository on purpose: a run that fell back to the current
  // folder would find one there, and status would succeed instead of failing.
  ASSERT_EQ(::chdir(repo.str().c_str()), 0);
  // A folder that was there and was removed, or one that never was.
  TestRepo removed;
  const std::string gone = removed.str();
  std::filesystem::remove_all(gone);
  for (const std::string& cwd : {gone, std::string("/nonexistent/corvalent/folder")}) {
    auto out = git::run(cwd, {"status"});
    ASSERT_FALSE(out.has_value()) << cwd;
    EXPECT_EQ(out.error().code(), "folderGone");
    EXPECT_EQ(out.error().message(), "The folder " + cwd + " doesn't exist any more.");
  }
  // An empty folder must not mean the program's own working folder.
  auto empty = git::run("", {"status"});
  // An empty folder gets the code "gitMissing", unlike a named folder that is gone, which gets
  // "folderGone".
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code(), "gitMissing");

  // git that can't be started, in a folder that exists, is a missing git.
  testing::TempDir no_git;
  // PATH then leads to an empty folder only. It is put back before the result is checked, so a
  // failed assertion can't leave later tests without git.
  const std::string path = ::getenv("PATH");
  ::setenv("PATH", no_git.str().c_str(), 1);
  auto missing = git::run(repo.str(), {"status"});
  ::setenv("PATH", path.c_str(), 1);
  // PATH matters only when git is looked up by its bare name; with any other binary the run proves
  // nothing here.
  if (git::binary() == "git") {
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code(), "gitMissing");
    EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);
  }
  std::filesystem::current_path(before);
}

// An argument longer than the system takes is the caller's fault, not a
// missing git.
TEST(GitRun, AnArgumentTooLongForTheSystemIsNotAMissingGit) {
  TestRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  // 1 << 20 is a single argument of 1 MiB, well over what Linux commonly takes for one, so
  // starting git fails before git itself runs.
  auto out = git::run(repo.str(), {"rev-parse", std::string(1 << 20, 'x')});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "invalid");
  EXPECT_EQ(out.error().message(), "That name is too long.");
}

TEST(GitRun, NulByteIsRefusedInsteadOfCuttingTheArgument) {
  TestRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  // Cut at the NUL, the first would name HEAD and succeed.
  const std::string nul("HEAD\0garbage", 12);
  // A NUL is tried in each place where text goes to the system: an argument, an environment value
  // and the folder. Cut there, the last two would name the real repository and the command would
  // succeed.
  struct Case {
    std::string cwd;
    git::Args args;
    git::Env env;
  };
  const Case cases[] = {
      {repo.str(), {"rev-parse", "--verify", nul}, {}},
      {repo.str(), {"rev-parse", "HEAD"}, {{"GIT_DIR", repo.str() + std::string("/.git\0x", 7)}}},
      {repo.str() + std::string("\0/x", 3), {"rev-parse", "HEAD"}, {}},
  };
  for (const auto& c : cases) {
    auto out = git::run(c.cwd, c.args, {.env = c.env});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code(), "io");
    EXPECT_EQ(out.error().message(), "nul byte found in provided data");
  }
}

// An empty string and no value mean different things: the first is a command that worked and
// printed only line feeds, the second one that failed. Every line feed at the end goes, but
// "a\r\n" keeps its "\r".
TEST(GitTryRun, TrimsLineFeedsOnlyAndDropsFailures) {
  TestRepo repo;
  struct Case {
    git::Args args;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {{"-c", "alias.lf=!printf '\\n\\n'", "lf"}, std::string()},
      {{"-c", "alias.crlf=!printf 'a\\r\\n'", "crlf"}, std::string("a\r")},
      {{"config", "--get", "no.such"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(git::try_run(repo.str(), c.args), c.result);
}

// The host must end where the match ends, at a slash, a space or the end of the text, so "boxer"
// is not taken for "box". Several locations in one element are handled one by one.
TEST(GitStripHost, RemovesOnlyWholeHostLocations) {
  struct Case {
    const char* element;
    const char* result;
  };
  const Case cases[] = {
      {"ssh://box/srv/app", "/srv/app"},
      {"--git-dir=ssh://box/~/r/.git", "--git-dir=/~/r/.git"},
      {"ssh://box", ""},
      {"ssh://boxer/x", "ssh://boxer/x"},
      {"a ssh://box/x ssh://boxer/y ssh://box", "a /x ssh://boxer/y "},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(ssh::strip_host(c.element, "box"), c.result) << c.element;
}

// The page settles a change cut off by its exact message: each run that
// changes a repository gives one of the listed messages, naming its change.
TEST(GitOutcomeUnknown, EachChangeGivesAListedMessage) {
  // Options before the command are passed over together with their values, so "-C /r rebase" is a
  // rebase. am counts as a commit, and worktree or an empty list falls back to "change".
  const std::vector<std::pair<git::Args, std::string>> cases = {
      {{"commit", "-m", "x"}, "commit"},
      {{"-c", "core.hooksPath=/h", "am", "p.mbox"}, "commit"},
      {{"pull", "--ff-only"}, "pull"},
      {{"merge", "topic"}, "merge"},
      {{"-C", "/r", "rebase", "main"}, "rebase"},
      {{"stash", "push"}, "stash"},
      {{"cherry-pick", "abc"}, "cherry-pick"},
      {{"revert", "abc"}, "revert"},
      {{"worktree", "add", "../w"}, "change"},
      {{}, "change"},
  };
  const auto listed = git::unknown_outcomes();
  for (const auto& [args, change] : cases) {
    const std::string message = git::outcome_unknown(args);
    // The lookup goes by the whole message and stops at the first match, so two changes sharing
    // one message would show up here as the wrong change.
    auto it = std::ranges::find(listed, message, &git::UnknownOutcome::message);
    ASSERT_NE(it, listed.end()) << message;
    EXPECT_EQ(it->change, change) << message;
  }
}

}  // namespace
}  // namespace corvalent
