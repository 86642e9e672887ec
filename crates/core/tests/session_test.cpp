// ctest-label: remote
// Sessions through a real sshd on 127.0.0.1 and the real agent build.

#include "corvalent/session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "corvalent/fsx.hpp"
#include "corvalent/git.hpp"
#include "corvalent/text.hpp"
#include "remote_fixture.hpp"
#include "test_repo.hpp"
#include "test_sshd.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;
using testing::ChangeLog;
using testing::TestSshd;

// The sshd under test runs on this machine, so the local `uname -sm` also names the build that the
// upload should pick. An unknown system gives "unsupported", which then stands as the file name in
// the agents folder.
std::string local_build() {
  auto uname = testing::sh("/", {"uname", "-sm"});
  auto build = ssh::agent_build(uname);
  return build ? *build : std::string("unsupported");
}

class RemoteSession : public testing::RemoteTest {
 protected:
  // The remote home is an ordinary local directory, so tests can prepare and check the host's
  // files directly, without going through the session they are testing.
  const fs::path& home() const { return sshd_->home(); }
  // The version is spelled out here and again in the hello checks and the ".part" names, so a new
  // agent version means changing them together.
  fs::path installed() const { return home() / ".corvalent" / "agent" / "vand-agent-1.0.1"; }

  // A repository under the remote home with one commit; its head.
  std::string make_repo(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path dir = home() / name;
    fs::create_directories(dir);
    testing::sh(dir, {"git", "init", "-q", "-b", "main"});
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // `git add`. No parent folders are made for `rel`, so names must be flat, such as "a.txt".
    for (const auto& [rel, text] : files) std::ofstream(dir / rel, std::ios::binary) << text;
    testing::sh(dir, {"git", "add", "-A"});
    testing::sh(dir, {"git", "commit", "-q", "-m", "first"});
    // rev-parse ends its output with a newline. It is trimmed here, so a caller comparing with raw
    // git output adds "\n" itself.
    return std::string(text::trim_ascii(testing::sh(dir, {"git", "rev-parse", "HEAD"})));
  }
};

std::string probe() {
  return ssh::probe_line();
}

// A first connection takes three ssh commands (probe, upload, start) and a later one takes two,
// because the probe finds the agent in place. Both halves compare the exact command list, so an
// extra round trip fails the test.
TEST_F(RemoteSession, FirstConnectUploadsAndTheNextFindsTheAgentPresent) {
  ASSERT_FALSE(fs::exists(installed()));
  auto s = ssh::session(TestSshd::kHost);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(sshd_->ssh_calls(),
            (std::vector<std::string>{probe(), ssh::upload_line(), ssh::start_line()}));

  const auto& hello = (*s)->hello();
  EXPECT_EQ(hello.protocol, 1u);
  EXPECT_EQ(hello.version, "1.0.1");
  EXPECT_EQ(hello.home, home().string());
  ASSERT_TRUE(hello.git.has_value());
  EXPECT_TRUE(hello.git->starts_with("git version")) << *hello.git;

  ASSERT_TRUE(fs::exists(installed()));
  // `fs::perms::all` covers the owner, group and other bits, so the set-id and sticky bits don't
  // take part in the comparison with 0755.
  EXPECT_EQ(fs::status(installed()).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(testing::read_file(installed()),
            testing::read_file(testing::agents_dir() / local_build()));
  EXPECT_FALSE(fs::exists(installed().parent_path() / ".vand-agent-1.0.1.part"));
  // The inode is noted now so that the end of the test can tell a file left alone from one
  // replaced by identical bytes.
  struct stat before {};
  ASSERT_EQ(::stat(installed().c_str(), &before), 0);

  auto listed = ssh::connected();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, TestSshd::kHost);

  ssh::disconnect(TestSshd::kHost);
  EXPECT_TRUE(ssh::connected().empty());
  // The arrow reaches the shared pointer inside the result, so this drops the test's own hold on
  // the old session; disconnect alone would leave it referenced here.
  s->reset();
  // Without this the next comparison would also see the three commands of the first connection.
  sshd_->clear_calls();

  auto again = ssh::session(TestSshd::kHost);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(sshd_->ssh_calls(), (std::vector<std::string>{probe(), ssh::start_line()}));
  struct stat after {};
  ASSERT_EQ(::stat(installed().c_str(), &after), 0);
  // Equal inodes mean the same file is still there. Comparing contents could not show this, since
  // a second upload would write the same bytes.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// Four threads ask for a host that has no agent yet. They must end up with one shared session
// rather than racing through separate uploads.
TEST_F(RemoteSession, ConcurrentFirstUsesStartOneSession) {
  // The vector gets its full size before any thread starts, and each thread writes only its own
  // slot, so no lock is needed.
  std::vector<std::shared_ptr<ssh::Session>> got(4);
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop changes `i` while earlier threads may still
    // be running.
    threads.emplace_back([&, i] {
      auto s = ssh::session(TestSshd::kHost);
      if (s) got[i] = *s;
    });
  }
  // Destroying a jthread joins it, so after this line every slot has its final value and can be
  // read from here.
  threads.clear();
  for (const auto& s : got) {
    // A thread whose connection failed leaves its slot null, so this also catches errors that the
    // thread itself doesn't report.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, got[0]);
  }
  // Four separate connections would have logged more than three commands, even if they had ended
  // with the same pointer.
  EXPECT_EQ(sshd_->ssh_calls().size(), 3u);  // probe, upload, start
}

TEST_F(RemoteSession, GitRunsThroughTheSession) {
  // Each file gets its own text, f3 holding "content 3" for example, so a reply handed to the
  // wrong thread shows up in the comparison further down.
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 8; ++i)
    files.emplace_back(fmt::format("f{}", i), fmt::format("content {}\n", i));
  std::string head = make_repo("repo", files);
  const std::string loc = "ssh://box/~/repo";

  auto rev = git::run(loc, {"rev-parse", "HEAD"});
  ASSERT_TRUE(rev.has_value()) << rev.error().message();
  // git::run hands back the output with its final newline, while make_repo trimmed it from `head`.
  EXPECT_EQ(*rev, head + "\n");

  auto top = git::run(loc, {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(top.has_value()) << top.error().message();
  // The location says "~/repo" but git prints an absolute path, which shows that the tilde was
  // expanded on the host.
  EXPECT_EQ(*top, (home() / "repo").string() + "\n");

  // Standard input reaches the remote git.
  auto oid = git::run(loc, {"hash-object", "--stdin"}, {.input = "hello\n"});
  ASSERT_TRUE(oid.has_value()) << oid.error().message();
  EXPECT_EQ(*oid, testing::sh(home() / "repo", {"git", "hash-object", "--stdin"}, "hello\n"));

  auto bad = git::run(loc, {"rev-parse", "--verify", "--end-of-options", "no-such-ref"});
  ASSERT_FALSE(bad.has_value());
  // A git that ran and failed is reported as error::Git. Tests below expect error::Remote when the
  // connection is what failed.
  EXPECT_TRUE(bad.error().is<error::Git>());

  // Many threads share the one connection; each gets its own reply.
  std::atomic<int> wrong{0};
  {
    // The enclosing block ends before `wrong` is read, and leaving it joins the threads, so the
    // count is final by then.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        // Eight threads make 20 calls each, 160 in total. Thread t asks only for f{t}, so one
        // reply delivered to another thread raises the count.
        for (int i = 0; i < 20; ++i) {
          auto out = git::run(loc, {"cat-file", "-p", fmt::format("HEAD:f{}", t)});
          if (!out || *out != fmt::format("content {}\n", t)) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RemoteSession, FileOperationsThroughTheSession) {
  make_repo("repo", {{"a.txt", "a\nb\n"}});
  const std::string loc = "ssh://box/~/repo";
  // 3 << 20 is 3,145,728 bytes, big enough to exercise a large transfer in both directions.
  std::string big(3 << 20, '\0');
  // Since 7 is odd, i * 7 cut to one byte runs through all 256 values before repeating: 0, 7, 14,
  // and at i = 37 the product 259 becomes 3. The data therefore holds NULs, newlines and bytes
  // that are not valid text, and changes to any of them would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);

  ASSERT_TRUE(fsx::mkdirp(loc + "/sub/deeper").has_value());
  EXPECT_TRUE(fs::is_directory(home() / "repo" / "sub" / "deeper"));
  auto w = fsx::write(loc + "/sub/big.bin", big);
  ASSERT_TRUE(w.has_value()) << w.error().message();
  // The file is compared on disk before it is read back through the session, so a fault in writing
  // can't be hidden by a matching fault in reading.
  EXPECT_EQ(testing::read_file(home() / "repo" / "sub" / "big.bin"), big);
  auto r = fsx::read(loc + "/sub/big.bin");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, big);

  auto st = fsx::stat(loc + "/sub/big.bin");
  EXPECT_TRUE(st.exists);
  EXPECT_FALSE(st.is_dir);
  EXPECT_EQ(st.len, big.size());
  EXPECT_TRUE(fsx::stat(loc + "/sub").is_dir);
  // stat returns a plain value with no error channel, so a missing path is reported through
  // `exists`.
  EXPECT_FALSE(fsx::stat(loc + "/none").exists);

  auto canon = fsx::canonicalize(loc + "/sub/../a.txt");
  ASSERT_TRUE(canon.has_value()) << canon.error().message();
  EXPECT_EQ(*canon, "ssh://box" + (home() / "repo" / "a.txt").string());
  // Answers come in the order of the paths given. "a\nb\n" counts as 2, while the byte pattern and
  // the missing file give no count and don't spoil the first answer.
  EXPECT_EQ(fsx::count_lines({loc + "/a.txt", loc + "/sub/big.bin", loc + "/none"}),
            (std::vector<std::optional<std::uint32_t>>{2, std::nullopt, std::nullopt}));

  // A program that exits with 3 is still a successful exec: the result has a value, `ok` is false
  // and the two output streams stay apart. git::run differs, as it turns a failing command into an
  // error. The `pwd` shows that the command starts in the location's folder.
  auto ran = fsx::exec(loc, "sh", {"-c", "pwd; echo oops >&2; exit 3"});
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(ran->stdout_bytes, (home() / "repo").string() + "\n");
  EXPECT_EQ(ran->stderr_bytes, "oops\n");
  EXPECT_FALSE(ran->ok);
  EXPECT_EQ(fsx::home(loc), "ssh://box" + home().string());

  ASSERT_TRUE(fsx::remove(loc + "/sub/big.bin").has_value());
  EXPECT_FALSE(fs::exists(home() / "repo" / "sub" / "big.bin"));

  // An error reply keeps the agent's text under the general kind.
  auto missing = fsx::read(loc + "/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, io::Error::Kind::Other);
  EXPECT_FALSE(missing.error().text.empty());
  // A link to an endless device, and a file over the caller's bound, are
  // refused by a reply; the session goes on.
  fs::create_symlink("/dev/zero", home() / "repo" / "zero");
  auto zero = fsx::read(loc + "/zero");
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().text, "not a regular file, so it was not read");
  ASSERT_TRUE(fsx::write(loc + "/ten", "0123456789").has_value());
  // The bound is inclusive: ten bytes are refused under a limit of 9 and returned under a limit of
  // 10.
  EXPECT_FALSE(fsx::read_bounded(loc + "/ten", 9).has_value());
  EXPECT_EQ(fsx::read_bounded(loc + "/ten", 10).value_or(""), "0123456789");

  auto s = ssh::session(TestSshd::kHost);
  ASSERT_TRUE(s.has_value());
  // Calling request directly gets past the fsx wrappers, so the agent receives a method name it
  // doesn't have. It must answer with an error and keep the connection open.
  auto unknown = (*s)->request("fs.nothing", nullptr, {});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().is<error::Io>());
  EXPECT_EQ(unknown.error().message(), "unknown method fs.nothing");
  EXPECT_TRUE((*s)->alive());
}

TEST_F(RemoteSession, WatchPushArrivesAfterACommit) {
  ChangeLog changes;
  make_repo("repo", {{"a.txt", "a\n"}});
  auto w = fsx::watch("ssh://box/~/repo");
  ASSERT_TRUE(w.has_value()) << w.error().message();
  EXPECT_EQ(ssh::watched_paths(TestSshd::kHost), std::vector<std::string>{"~/repo"});

  std::ofstream(home() / "repo" / "a.txt") << "edited\n";
  testing::sh(home() / "repo", {"git", "commit", "-q", "-am", "edit"});
  // The report carries the same location text that was passed to watch, not the expanded path.
  EXPECT_TRUE(changes.wait_for("ssh://box/~/repo"));
}

TEST_F(RemoteSession, AnEndedConnectionFailsWaitingRequestsAndReportsWatchedPaths) {
  ChangeLog changes;
  make_repo("repo", {{"a.txt", "a\n"}});
  // One folder is registered under two spellings, "~/repo" and its absolute path. They count as
  // separate entries, and each must get its own report.
  const std::string abs = (home() / "repo").string();
  auto s = ssh::session(TestSshd::kHost);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  ssh::add_watched(TestSshd::kHost, "~/repo");
  ssh::add_watched(TestSshd::kHost, abs);

  // One request stays in flight in a program that records its pid...
  fs::path pid_file = home() / "sleeper.pid";
  // The starting error is of another kind than the expected error::Remote, so the checks below
  // fail if the thread never stores a reply.
  Result<ssh::Reply> waiting = std::unexpected(Error::invalid("not run"));
  std::jthread sleeper([&] {
    // The pid goes to a temporary name and is then moved, so once the final file exists its
    // content is complete. `exec` keeps the shell's pid, so the number read later belongs to the
    // sleep.
    vand_wire::ExecParams p{"sh",
                            {"-c",
                             "echo $$ > \"$HOME/sleeper.tmp\" && mv \"$HOME/sleeper.tmp\" "
                             "\"$HOME/sleeper.pid\" && exec sleep 30"},
                            "~"};
    waiting = (*s)->request("exec", vand_wire::to_json(p), {});
  });
  // The agent must not be ended until the first request is really running on the host, or the test
  // would not cover a request in flight.
  ASSERT_TRUE(testing::wait_until("the sleeper's pid file " + pid_file.string(),
                                  [&] { return fs::exists(pid_file); }));

  // ...while another ends the agent under both.
  vand_wire::ExecParams kill{"sh", {"-c", "kill -9 $PPID"}, "~"};
  // The shell's parent is the agent, so this request kills the very process that should answer it,
  // and it fails along with the sleeping one.
  auto killer = (*s)->request("exec", vand_wire::to_json(kill), {});
  // `waiting` is written by the thread, so it may be read only after this join. The join returns
  // when the lost connection fails the request, not after the 30 seconds. The kill that follows
  // clears up the sleep by its recorded pid.
  sleeper.join();
  ::kill(std::stoi(testing::read_file(pid_file)), SIGKILL);

  // The request that caused the end and the one that was merely waiting must get the same error
  // and text.
  for (const auto* r : {&killer, &waiting}) {
    ASSERT_FALSE(r->has_value());
    EXPECT_TRUE(r->error().is<error::Remote>());
    EXPECT_EQ(r->error().message(), "The connection closed.");
  }
  EXPECT_TRUE(changes.wait_for("ssh://box/~/repo"));
  EXPECT_TRUE(changes.wait_for("ssh://box" + abs));
  // Both waits have passed, so each spelling was reported at least once; the counts make sure that
  // it was not reported twice.
  EXPECT_EQ(changes.count("ssh://box/~/repo"), 1);
  EXPECT_EQ(changes.count("ssh://box" + abs), 1);

  // The dead session refuses at once and is not listed.
  EXPECT_FALSE((*s)->alive());
  auto late = (*s)->request("fs.stat", vand_wire::to_json(vand_wire::PathParams{"~"}), {});
  ASSERT_FALSE(late.has_value());
  // A request made after the end names the host, unlike "The connection closed." for those that
  // were in flight.
  EXPECT_EQ(late.error().message(), "The connection to box closed.");
  EXPECT_TRUE(ssh::connected().empty());

  // The next use starts a new session, which watches the paths again.
  auto next = ssh::session(TestSshd::kHost);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  // `s` still holds the old session, so its address can't have been reused and different pointers
  // do mean different sessions.
  EXPECT_NE(next->get(), s->get());
  std::ofstream(home() / "repo" / "a.txt") << "edited\n";
  testing::sh(home() / "repo", {"git", "commit", "-q", "-am", "edit"});
  // The 2 is a running total that includes the report from when the connection ended, so a further
  // report has to arrive.
  EXPECT_TRUE(changes.wait_for("ssh://box/~/repo", 2));
}

TEST(ReconnectDelay, DoublesFromOneSecondUpToThirty) {
  std::vector<long> got;
  for (unsigned a = 0; a < 8; ++a) got.push_back(ssh::reconnect_delay(a).count());
  // The delay is 2^a seconds, capped at 30: attempt 4 gives 16, and attempt 5 would give 32 but is
  // cut to 30.
  EXPECT_EQ(got, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
}

TEST_F(RemoteSession, AConnectionLostDuringACommitSaysTheOutcomeIsUnknownAndComesBack) {
  ChangeLog changes;
  // This is the server fixture's make_repo, which returns the folder. The one in the test class
  // returns the head commit instead.
  fs::path repo = sshd_->make_repo("repo");
  std::ofstream(repo / "a.txt") << "a\n";
  testing::sh(repo, {"git", "add", "a.txt"});
  // The first commit has to be made before the hook exists, or it would block waiting for a file
  // that nobody has created yet.
  testing::sh(repo, {"git", "commit", "-q", "-m", "first"});
  // The hook says it started, then holds the commit until the test lets it go.
  fs::path hook = repo / ".git" / "hooks" / "pre-commit";
  std::ofstream(hook) << "#!/bin/sh\n: > \"$HOME/hook.started\"\n"
                         "while [ ! -e \"$HOME/hook.go\" ]; do sleep 0.05; done\n";
  // Git skips a hook that isn't executable, and the commit would then finish before the connection
  // could be cut.
  fs::permissions(hook, fs::perms::owner_all);
  std::ofstream(repo / "a.txt") << "edited\n";
  testing::sh(repo, {"git", "add", "a.txt"});
  auto s = ssh::session(TestSshd::kHost);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  ssh::add_watched(TestSshd::kHost, "~/repo");

  // It starts as a success, so the later check for an error fails if the thread never stores a
  // result.
  Result<std::string> committed = std::string("not run");
  std::jthread commit([&] {
    committed = git::run("ssh://box/~/repo", {"commit", "-q", "-m", "over the wire"});
  });
  // Polls for at most 400 times 25 ms, about ten seconds. Once the marker exists, git is inside
  // the hook and the commit is not yet made.
  for (int i = 0; i < 400 && !fs::exists(home() / "hook.started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(home() / "hook.started"))
      << (committed ? *committed : committed.error().message());
  // The agent ends under the running commit, which goes on to its end.
  vand_wire::ExecParams kill{"sh", {"-c", "kill -9 $PPID"}, "~"};
  (void)(*s)->request("exec", vand_wire::to_json(kill), {});
  // The join returns while the hook is still waiting, because "hook.go" is created only on the
  // next line. The connection was therefore lost before the commit was done, and the commit
  // finishes later without the agent.
  commit.join();
  std::ofstream(home() / "hook.go") << "";

  ASSERT_FALSE(committed.has_value());
  EXPECT_TRUE(committed.error().is<error::Remote>());
  // The text differs from the plain "The connection closed." because a commit changes the
  // repository, so its outcome can't be taken as a failure.
  EXPECT_EQ(committed.error().message(),
            "The connection closed before git answered; the commit may have been made. "
            "Reconnecting to check…");
  // A read that changes nothing keeps the plain text.
  EXPECT_FALSE(git::changes_repository({"status", "--porcelain"}));

  // With nothing else using the host, the watcher reconnects by itself and
  // reports the path again: once for the end, once after the reconnect.
  EXPECT_TRUE(changes.wait_for("ssh://box/~/repo", 2));
  auto live = ssh::connected();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].first, TestSshd::kHost);
  // The released commit may land after the reconnect, so the repository is polled directly for up
  // to about ten seconds before the session is asked.
  for (int i = 0;
       i < 400 && testing::sh(repo, {"git", "log", "-1", "--format=%s"}) != "over the wire\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Asking through the session shows that the new connection works and sees the commit that
  // outlived the old one.
  EXPECT_EQ(git::run("ssh://box/~/repo", {"log", "-1", "--format=%s"}).value_or(""),
            "over the wire\n");
  ssh::disconnect(TestSshd::kHost);
}

TEST_F(RemoteSession, RefusedKeyFailsAtTheProbe) {
  auto s = ssh::session(TestSshd::kRefused);
  ASSERT_FALSE(s.has_value());
  // This has to be an ASSERT, since the next line dereferences the pointer that `get` returns for
  // this error type.
  ASSERT_TRUE(s.error().is<error::Remote>());
  EXPECT_EQ(s.error().get<error::Remote>()->host, TestSshd::kRefused);
  EXPECT_TRUE(s.error().message().starts_with("Couldn't connect to refused: "))
      << s.error().message();
  // The reason ssh gave is kept within the message, so the user sees why the host refused.
  EXPECT_NE(s.error().message().find("Permission denied"), std::string::npos)
      << s.error().message();
  // One recorded command means that the connection was given up after the probe, with no upload or
  // start attempted.
  EXPECT_EQ(sshd_->ssh_calls(), std::vector<std::string>{probe()});
  EXPECT_FALSE(fs::exists(home() / ".corvalent"));
}

TEST_F(RemoteSession, AnUnreachableHostGivesEachOperationsFallback) {
  const std::string loc = "ssh://refused/~/repo";
  auto st = fsx::stat(loc);
  // stat can't return an error, so an unreachable host looks the same as a missing path.
  EXPECT_FALSE(st.exists);
  EXPECT_FALSE(st.is_dir);
  EXPECT_EQ(st.len, 0u);
  // With no session the real home is unknown, so the location falls back to an unexpanded tilde.
  EXPECT_EQ(fsx::home(loc), "ssh://refused/~");
  // The result still has one entry per path, so callers can match answers to paths by position.
  EXPECT_EQ(fsx::count_lines({loc + "/a", loc + "/b"}),
            (std::vector<std::optional<std::uint32_t>>{std::nullopt, std::nullopt}));

  // File operations carry the session's text under the general kind...
  auto read = fsx::read(loc + "/a");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, io::Error::Kind::Other);
  EXPECT_TRUE(read.error().message().starts_with("Couldn't connect to refused: "))
      << read.error().message();
  // ...git runs and watches the session's own error.
  auto run = git::run(loc, {"status"});
  ASSERT_FALSE(run.has_value());
  EXPECT_TRUE(run.error().is<error::Remote>());

  // A failed watch stays registered, once, for the host's next session.
  EXPECT_FALSE(fsx::watch(loc).has_value());
  auto again = fsx::watch(loc);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<error::Remote>());
  EXPECT_EQ(ssh::watched_paths(TestSshd::kRefused), std::vector<std::string>{"~/repo"});
}

TEST_F(RemoteSession, WithoutAgentsFolderOnlyAnInstalledHostWorks) {
  // With no agents folder there is nothing to upload, so a host without an agent can't be used.
  ssh::AGENTS_DIR.clear();
  auto s = ssh::session(TestSshd::kHost);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "This build of Corvalent has no remote helpers.");

  fs::create_directories(installed().parent_path());
  // copy_file throws if the target exists, so this step also depends on the failed attempt having
  // installed nothing.
  fs::copy_file(testing::agents_dir() / local_build(), installed());
  fs::permissions(installed(), static_cast<fs::perms>(0755));
  s = ssh::session(TestSshd::kHost);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ((*s)->hello().protocol, 1u);
}

// What sits under this build's name on the host but doesn't answer "hello":
// it is replaced by the build and the session starts.
TEST_F(RemoteSession, AnInstalledAgentThatDoesntAnswerIsUploadedAgain) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The last entry is split after "\x7f" because the E that follows is a hex digit and would be
  // read as part of the escape. Its length is 1 + 15 = 16 bytes.
  const Case cases[] = {
      {"prints garbage", "#!/bin/sh\necho 'no frames here'\n"},
      {"exits at once", "#!/bin/sh\nexit 3\n"},
      {"isn't a program", std::string("\x7f"
                                      "ELF but not one",
                                      16)},
  };
  const std::string build = testing::read_file(testing::agents_dir() / local_build());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // From the second case on, the session of the case before is still live. Without this,
    // session() could hand it back and never look at the broken file.
    ssh::disconnect(TestSshd::kHost);
    fs::create_directories(installed().parent_path());
    // The last case's agent may still be running from that file: a new one
    // takes its name.
    fs::remove(installed());
    testing::write_script(installed(), c.bytes);
    sshd_->clear_calls();

    auto s = ssh::session(TestSshd::kHost);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ((*s)->hello().version, "1.0.1");
    // The file is present, so the agent is started first. Only when it gives no answer does the
    // upload follow, and then a second start.
    EXPECT_EQ(sshd_->ssh_calls(),
              (std::vector<std::string>{probe(), ssh::start_line(), ssh::upload_line(),
                                        ssh::start_line()}));
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binaries.
    EXPECT_TRUE(testing::read_file(installed()) == build);
    EXPECT_FALSE(fs::exists(installed().parent_path() / ".vand-agent-1.0.1.part"));
    // A real git call shows that the replacement agent serves requests after its hello.
    auto head = git::run(remote(home()), {"--version"});
    ASSERT_TRUE(head.has_value()) << head.error().message();
  }
}

// The build itself doesn't answer either: one upload, then the message
// names the agent's file on the host.
TEST_F(RemoteSession, AnAgentThatDoesntAnswerAfterItsUploadIsNamed) {
  testing::TempDir agents;
  // The script takes the name of this machine's build, so the upload sends it in place of a real
  // agent. It exits at once with no output.
  testing::write_script(agents.path() / local_build(), "#!/bin/sh\nexit 0\n");
  ssh::AGENTS_DIR.clear();
  ssh::AGENTS_DIR.set(agents.str());
  const std::string message = "The agent box:~/.corvalent/agent/vand-agent-1.0.1 doesn't answer: ";
  // Nothing is removed between the passes, so the second one starts with the file that the first
  // one uploaded. The order of the two values matters.
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "installed" : "not installed");
    sshd_->clear_calls();
    auto s = ssh::session(TestSshd::kHost);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().message().starts_with(message)) << s.error().message();
    const auto calls = sshd_->ssh_calls();
    // One upload is expected in both passes: an agent that fails right after being uploaded must
    // not set off another round.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), ssh::upload_line()), 1);
    EXPECT_TRUE(ssh::connected().empty());
  }
}

// A folder (or a link to one) where the agent goes: mv would put the upload
// inside it. The install is refused with words naming it, and nothing is
// left on the host, inside the folder or beside it.
TEST_F(RemoteSession, AFolderAtTheInstalledNameIsRefusedAndLeavesNothing) {
  const fs::path dir = installed().parent_path();
  fs::create_directories(dir);
  testing::TempDir elsewhere;
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to a folder" : "a folder");
    // On the first pass there is nothing to remove, which is no error. remove_all doesn't follow
    // links, so it could never empty the linked folder.
    fs::remove_all(installed());
    if (link) {
      fs::create_symlink(elsewhere.path(), installed());
    } else {
      fs::create_directory(installed());
    }
    auto s = ssh::session(TestSshd::kHost);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(),
              "Couldn't install the agent on box: box:~/.corvalent/agent/vand-agent-1.0.1 is a "
              "folder. Move it away or remove it there, then try again.");
    EXPECT_TRUE(fs::is_directory(installed()));
    // Both checks follow a link, so in the second pass this looks inside `elsewhere`, where a
    // misplaced upload would have landed.
    EXPECT_TRUE(fs::is_empty(installed()));
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir)) beside.push_back(e.path().filename());
    // The listing must hold just the blocking name, which rules out a leftover temporary file next
    // to it.
    EXPECT_EQ(beside, std::vector<std::string>{"vand-agent-1.0.1"});
    EXPECT_TRUE(ssh::connected().empty());
  }
  // Once the folder is gone, the next connection installs.
  fs::remove(installed());
  auto s = ssh::session(TestSshd::kHost);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_TRUE(fs::is_regular_file(installed()));
}

// A disk that is full under the install folder: the upload says so, and its
// temporary file is gone. The temporary name leads to /dev/full, where every
// write fails with ENOSPC.
TEST_F(RemoteSession, AFullDiskDuringTheUploadIsSaidAndLeavesNoPart) {
  const fs::path part = installed().parent_path() / ".vand-agent-1.0.1.part";
  fs::create_directories(part.parent_path());
  fs::create_symlink("/dev/full", part);
  auto s = ssh::session(TestSshd::kHost);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(),
            "Couldn't copy the agent to box:~/.corvalent/agent: no space left on the device.");
  // symlink_status looks at the link itself, so the check is about the name in the install folder
  // and not about the device behind it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  EXPECT_FALSE(fs::exists(installed()));
  // A full disk gets wording of its own, while other failure text is passed on as it came, with a
  // full stop added.
  EXPECT_EQ(ssh::copy_failure("box", "mkdir: cannot create directory: Permission denied"),
            "Couldn't copy the agent to box:~/.corvalent/agent: mkdir: cannot create directory: "
            "Permission denied.");
}

}  // namespace
}  // namespace corvalent
