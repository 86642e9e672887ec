// ctest-label: unit
#include "corvalent/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace corvalent::process {
namespace {

class ProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ignore_sigpipe(); }
};

Output must_run(SpawnOptions opts, const std::optional<std::string>& input = std::nullopt) {
  auto out = run(std::move(opts), input);
  EXPECT_TRUE(out.has_value()) << "errno " << (out ? 0 : out.error().err);
  return out.value_or(Output{});
}

TEST_F(ProcessTest, ChildSeesOnlyTheStandardDescriptors) {
  // A descriptor of ours without close-on-exec must not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto out = must_run({.program = "ls", .args = {"/proc/self/fd"}});
  ::close(leaky);
  // ls itself opens one descriptor for the listing.
  std::istringstream ss(out.out);
  std::string fd;
  int count = 0;
  while (ss >> fd) ++count;
  EXPECT_LE(count, 4) << out.out;
}

// The mask of ignored standard signals (1-31; the C library keeps the
// real-time ones above for itself) in a /proc/<pid>/status text.
unsigned long long ignored_signals(const std::string& status) {
  auto at = status.find("SigIgn:");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + 7), nullptr, 16) & 0x7fffffffull;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ProcessTest, SignalsAreDefaultInTheChild) {
  // Whatever this process ignores (SIGPIPE, here SIGHUP too) the child does not.
  auto old_hup = ::signal(SIGHUP, SIG_IGN);
  auto out = must_run({.program = "cat", .args = {"/proc/self/status"}});
  auto detached = spawn_detached({.program = "sleep", .args = {"30"}});
  ::signal(SIGHUP, old_hup);
  EXPECT_EQ(ignored_signals(out.out), 0u) << out.out;
  ASSERT_TRUE(detached.has_value());
  // The status names the program once it has replaced the spawning copy.
  std::string status;
  for (;;) {
    status = read_text("/proc/" + std::to_string(*detached) + "/status");
    if (status.find("Name:\tsleep") != std::string::npos) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(ignored_signals(status), 0u) << status;
  ::kill(*detached, SIGKILL);
}

TEST_F(ProcessTest, DetachedProgramsRunOnAndAreReaped) {
  // Back at once while the program still runs ...
  auto pid = spawn_detached({.program = "sleep", .args = {"5"}, .out = Stdio::Pipe});
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(::kill(*pid, 0), 0);
  // ... and no zombie once it has ended: the reaper waited for it.
  ::kill(*pid, SIGTERM);
  const auto proc = "/proc/" + std::to_string(*pid);
  while (std::filesystem::exists(proc)) std::this_thread::yield();

  // A program that isn't there is known at once.
  for (const char* program : {"corvalent-no-such-program", "/no/such/program"}) {
    auto missing = spawn_detached({.program = program});
    ASSERT_FALSE(missing.has_value()) << program;
    EXPECT_EQ(missing.error().err, ENOENT) << program;
  }
}

TEST_F(ProcessTest, LoginShellFromTheEnvironmentThenThePasswordDatabase) {
  const char* old = std::getenv("SHELL");
  const std::string saved = old != nullptr ? old : "";
  passwd* pw = ::getpwuid(::getuid());
  const std::string from_db =
      pw != nullptr && pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
  const std::pair<const char*, std::string> cases[] = {
      {"/usr/bin/fish", "/usr/bin/fish"},
      {"", from_db},
      {nullptr, from_db},
  };
  for (const auto& [value, expected] : cases) {
    if (value != nullptr) {
      ::setenv("SHELL", value, 1);
    } else {
      ::unsetenv("SHELL");
    }
    EXPECT_EQ(login_shell(), expected) << (value ? value : "(unset)");
  }
  if (old != nullptr) {
    ::setenv("SHELL", saved.c_str(), 1);
  } else {
    ::unsetenv("SHELL");
  }
}

TEST_F(ProcessTest, EnvironmentWorkingFolderAndExitCodes) {
  auto out = must_run({.program = "sh",
                       .args = {"-c", "printf '%s %s' \"$A\" \"$(pwd)\"; exit 3"},
                       .cwd = "/tmp",
                       .env = {{"A", "one"}, {"A", "two"}}});
  EXPECT_EQ(out.out, "two /tmp");
  EXPECT_EQ(out.code, 3);
  auto killed = must_run({.program = "sh", .args = {"-c", "kill -9 $$"}});
  EXPECT_EQ(killed.code, -1);
}

// The work and the programs it starts run ten steps nicer (at most 19);
// the caller's own thread keeps its priority.
TEST_F(ProcessTest, LowPriorityWorkAndItsProgramsRunNicer) {
  auto nice_of = [](const std::string& stat) {
    // The field after the command's closing parenthesis is the 3rd; nice is the 19th.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19; ++i) rest >> field;
    return std::stoi(field);
  };
  auto child_nice = [&] {
    return nice_of(must_run({.program = "cat", .args = {"/proc/self/stat"}}).out);
  };
  const int before = child_nice();
  int inside = 0;
  at_low_priority([&] { inside = child_nice(); });
  EXPECT_EQ(inside, std::min(before + 10, 19));
  EXPECT_EQ(at_low_priority([&] { return child_nice(); }), std::min(before + 10, 19));
  EXPECT_EQ(child_nice(), before);
  EXPECT_THROW(at_low_priority([] { throw std::runtime_error("failed"); }), std::runtime_error);
}

TEST_F(ProcessTest, StartFailures) {
  auto missing = run({.program = "/no/such/program"}, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().err, ENOENT);
  auto bad_cwd = run({.program = "true", .cwd = "/no/such/folder"}, std::nullopt);
  ASSERT_FALSE(bad_cwd.has_value());
  EXPECT_EQ(bad_cwd.error().err, ENOENT);
}

TEST_F(ProcessTest, StdinRoundTripAndReaderThatLeaves) {
  std::string big(5 << 20, 'y');
  auto out = must_run({.program = "cat"}, big);
  EXPECT_EQ(out.out.size(), big.size());
  // A child that exits without reading its input: the write fails.
  auto gone = run({.program = "true"}, std::string(16 << 20, 'z'));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().stage, SysError::Stage::Stdin);
  EXPECT_EQ(gone.error().message(), "Broken pipe (os error 32)");
  // Unless the child may leave early: then its output and exit code count.
  auto left = must_run(
      {.program = "sh", .args = {"-c", "exec 0<&-; echo closed; exit 4"}, .stdin_may_close = true},
      std::string(16 << 20, 'z'));
  EXPECT_EQ(left.out, "closed\n");
  EXPECT_EQ(left.code, 4);
}

TEST_F(ProcessTest, LastingRunHasItsOwnSessionAndFilesForItsStreams) {
  // Input, both outputs and the exit code come through as with pipes; the
  // child leads a session of its own, and its streams are files, not pipes.
  std::string big(3 << 20, 'x');
  auto out = must_run({.program = "sh",
                       .args = {"-c",
                                "wc -c; cut -d' ' -f6 /proc/$$/stat; "
                                "readlink /proc/self/fd/1 /proc/self/fd/2 >&2; exit 3"},
                       .lasting = true},
                      big);
  std::istringstream lines(out.out);
  std::string count, sid;
  std::getline(lines, count);
  std::getline(lines, sid);
  EXPECT_EQ(count, std::to_string(big.size()));
  EXPECT_NE(sid, std::to_string(::getsid(0)));
  EXPECT_EQ(out.err.find("pipe:"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("(deleted)"), std::string::npos) << out.err;
  EXPECT_EQ(out.code, 3);
  // A sink gets the whole output once the child has ended.
  std::string seen;
  auto streamed = run({.program = "printf", .args = {"a\\nb"}, .lasting = true}, std::nullopt,
                      [&](std::string_view chunk) { seen += chunk; });
  ASSERT_TRUE(streamed.has_value());
  EXPECT_EQ(seen, "a\nb");
  EXPECT_EQ(streamed->out, "");
}

TEST_F(ProcessTest, LastingRunFeedsItsSinkWhileTheChildRuns) {
  // The child writes a line, then blocks on a fifo that only the sink opens
  // once it has seen that line: a sink fed after the child's end would never
  // see it, and the run would not end.
  char dir[] = "/tmp/corvalent-follow-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string fifo = std::string(dir) + "/gate";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string seen;
  bool released = false;
  auto res = run({.program = "sh",
                  .args = {"-c", "echo first; read x < \"$1\"; echo \"after $x\"", "sh", fifo},
                  .lasting = true},
                 std::nullopt, [&](std::string_view chunk) {
                   seen += chunk;
                   if (!released && seen.find("first\n") != std::string::npos) {
                     released = true;
                     int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                     ASSERT_GE(fd, 0);
                     ASSERT_EQ(::write(fd, "go\n", 3), 3);
                     ::close(fd);
                   }
                 });
  ::unlink(fifo.c_str());
  ::rmdir(dir);
  ASSERT_TRUE(res.has_value());
  EXPECT_TRUE(released);
  EXPECT_EQ(seen, "first\nafter go\n");
  EXPECT_EQ(res->code, 0);
}

TEST_F(ProcessTest, ChildObjectStreamsAndIsReapedOnDrop) {
  pid_t pid;
  {
    auto child = Child::spawn({.program = "cat", .in = Stdio::Pipe});
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    ASSERT_TRUE(write_all(child->stdin_fd(), "ping", 4).has_value());
    child->close_stdin();
    auto got = read_all(child->stdout_fd());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "ping");
  }
  // The destructor waited for it: the pid is gone.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(ProcessTest, StdoutPipeHoldsTheRoomAskedFor) {
  // 256 KiB: within the system's default cap on a pipe's room (1 MiB).
  constexpr std::size_t kRoom = 256 << 10;
  for (std::size_t asked : {std::size_t{0}, kRoom}) {
    SCOPED_TRACE(asked);
    auto child = Child::spawn({.program = "sh",
                               .args = {"-c", "head -c 200000 /dev/zero; echo written >&2"},
                               .out_pipe_bytes = asked});
    ASSERT_TRUE(child.has_value());
    const int room = ::fcntl(child->stdout_fd(), F_GETPIPE_SZ);
    if (asked == 0) {
      EXPECT_LT(room, 200000);
      // The child waits for a reader there.
      (void)read_all(child->stdout_fd());
      continue;
    }
    ASSERT_GE(room, static_cast<int>(kRoom));
    // The whole output fits: the child writes it all and goes on before
    // anything is read.
    auto said = read_all(child->stderr_fd());
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(*said, "written\n");
    auto out = read_all(child->stdout_fd());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 200000u);
  }
}

}  // namespace
}  // namespace corvalent::process
