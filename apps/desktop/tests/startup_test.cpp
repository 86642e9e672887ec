// Start-up without a display: PATH from the login shell, the window-state
// file and the single-instance handover.

#include "corvalent/desktop/startup.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "corvalent/desktop/instance.hpp"
#include "corvalent/desktop/window_state.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;

// Runs the start-up steps against real shell scripts, files and Unix sockets in temporary folders.
// The PATH tests begin with parsing and merging text and end with import_login_path, which runs
// the program in SHELL and changes this process's PATH, so a fixture puts both variables back. The
// window-state tests save, reload and look up records by label. The instance tests call claim on a
// folder and tell three results apart: an object that holds the socket, null when a running
// instance took the arguments, and an error. The first instance must be serving before a second
// claim is made.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Taking the last marker skips whatever the shell's start-up files printed before it. The space
// around the value is trimmed, and a result without a slash, such as "word", counts as no path.
TEST(LoginPath, ValueAfterTheLastMarker) {
  struct Case {
    std::string output;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"\n__PATH__/usr/bin:/bin", "/usr/bin:/bin"},
      {"Welcome!\nmotd\n__PATH__ /opt/x:/bin \n", "/opt/x:/bin"},
      {"__PATH__/old\n__PATH__/new:/bin", "/new:/bin"},
      {"/usr/bin", "/usr/bin"},  // no marker: the whole output
      {"", std::nullopt},
      {"\n__PATH__word", std::nullopt},
      {"\n__PATH__", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(startup::path_from_output(c.output), c.want) << c.output;
}

// Runs import_login_path with SHELL set to a script, restoring the
// environment afterwards.
class LoginShell : public ::testing::Test {
 protected:
  // Both values are copied, because the text getenv points to may change or go away once setenv is
  // called.
  void SetUp() override {
    const char* p = std::getenv("PATH");
    old_path_ = p ? p : "";
    const char* s = std::getenv("SHELL");
    old_shell_ = s ? std::optional<std::string>(s) : std::nullopt;
  }
  // This runs after a failed assertion too, so a changed PATH doesn't reach the tests that follow.
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // SHELL may have been unset, which is not the same as empty, so that state is put back as
    // well.
    if (old_shell_) {
      ::setenv("SHELL", old_shell_->c_str(), 1);
    } else {
      ::unsetenv("SHELL");
    }
  }
  // Writes body as an executable script and returns its path, ready to be put in SHELL. The
  // counter gives each script a name of its own: shell0, shell1 and so on.
  std::string shell(const std::string& body) {
    auto p = dir_.path() / ("shell" + std::to_string(n_++));
    // The unnamed stream closes the file at the end of this statement. That has to happen before
    // the script is run, as Linux refuses to execute a file that is open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    // A file made by a stream has no execute permission, so without this the shell couldn't be
    // started.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  testing::TempDir dir_;
  std::string old_path_;
  std::optional<std::string> old_shell_;
  int n_ = 0;
};

// The result is the whole started PATH followed by the login entries it lacks, in the login
// shell's order. In the first row only /usr/local/bin is missing, so it alone is added, at the
// end.
TEST(LoginPath, KeepsTheStartedPathAndAddsWhatItLacks) {
  struct Case {
    std::string started, login, want;
  };
  const Case cases[] = {
      // A wrapper first on the started PATH stays first.
      {"/wrap/bin:/usr/bin:/bin", "/usr/local/bin:/usr/bin:/bin",
       "/wrap/bin:/usr/bin:/bin:/usr/local/bin"},
      {"/usr/bin:/bin", "/bin:/usr/bin", "/usr/bin:/bin"},
      // The login shell's empty entries (the current folder) and repeats are not added.
      {"/usr/bin", "::/opt/x::/opt/x:/usr/bin:", "/usr/bin:/opt/x"},
      // The started PATH is kept as it is, empty entries and repeats included.
      {"/a::/a", "/b", "/a::/a:/b"},
      {"", "/usr/bin:/bin", "/usr/bin:/bin"},
  };
  // The row with an empty started PATH must give no leading colon, since an empty entry would mean
  // the current folder.
  for (const auto& c : cases) {
    EXPECT_EQ(startup::merged_path(c.started, c.login), c.want) << c.started << " + " << c.login;
  }
}

TEST_F(LoginShell, AddsTheShellsEntriesAndKeepsThePathOtherwise) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The real command line reaches the shell: "$2" is the printf command.
  const Case cases[] = {
      {"echo hello; PATH=/from/login:/bin; eval \"$2\"", "/before:/usr/bin:/bin:/from/login"},
      // The exit status is not examined.
      {"printf '\\n__PATH__/usr/bin:/opt/y'; exit 3", "/before:/usr/bin:/bin:/opt/y"},
      {"exit 1", "/before:/usr/bin:/bin"},
      {"printf 'noslash'", "/before:/usr/bin:/bin"},
  };
  // PATH is set again for each row because the import changes it in place; an entry added by one
  // row would otherwise show up in the next. In the first row the shell reports /from/login:/bin,
  // and only /from/login is new.
  for (const auto& c : cases) {
    ::setenv("PATH", "/before:/usr/bin:/bin", 1);
    ::setenv("SHELL", shell(c.body).c_str(), 1);
    startup::import_login_path();
    EXPECT_STREQ(std::getenv("PATH"), c.want.c_str()) << c.body;
  }
}

TEST_F(LoginShell, AShellThatHangsIsKilledAtTheLimit) {
  ::setenv("PATH", "/before:/usr/bin:/bin", 1);
  // The shell prints a path and then hangs: were it waited for, the import
  // would take that path (and the test would hang).
  const auto pid_file = dir_.path() / "shell.pid";
  ::setenv(
      "SHELL",
      shell("echo $$ >'" + pid_file.string() + "'; printf '\\n__PATH__/late:/bin'; exec sleep 3600")
          .c_str(),
      1);
  // A short limit keeps the test quick, and the script's sleep of an hour far outlasts it.
  startup::import_login_path(std::chrono::milliseconds(300));
  EXPECT_STREQ(std::getenv("PATH"), "/before:/usr/bin:/bin");
  // The shell was killed: gone, or a zombie (on a busy machine it may have
  // been killed before it wrote its pid).
  const std::string pid =
      fs::exists(pid_file) ? testing::trimmed(testing::read_file(pid_file)) : std::string();
  if (pid.empty()) return;
  std::string state;
  auto ended = testing::wait_until(
      "the hung shell " + pid + " to end",
      [&] {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        // No readable stat file means the process has ended and been reaped.
        if (!std::getline(stat, line)) return true;
        // The state letter follows the command name, which stands in parentheses and may itself
        // hold spaces or parentheses, so the search starts from the last one. "42 (sleep) S 1"
        // gives "S".
        state = line.substr(line.rfind(')') + 2, 1);
        return state == "Z";
      },
      [&] { return "process state " + state; });
  EXPECT_TRUE(ended);
  // If the shell did survive, it is ended here so that it doesn't outlive the test by an hour.
  if (!ended) ::kill(std::stoi(pid), SIGKILL);
}

TEST(WindowState, RecordsComeBackByLabel) {
  testing::TempDir dir;
  const auto path = (dir.path() / ".window-state.json").string();
  // A file that doesn't exist yet loads as an empty set of records, and saving it is allowed.
  auto f = window_state::File::load(path);
  EXPECT_EQ(f.find("main"), nullptr);
  window_state::Geometry main{10, 20, 1440, 900, false, true, true, false};
  // The negative x checks that a window partly off the left edge keeps its position.
  window_state::Geometry ws{-5, 0, 1000, 700, true, true, true, false};
  f.set("main", main);
  f.set("ws-7", ws);
  ASSERT_TRUE(f.save());
  // No side file of this name may remain once the save has succeeded.
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  auto again = window_state::File::load(path);
  ASSERT_NE(again.find("main"), nullptr);
  EXPECT_EQ(*again.find("main"), main);
  EXPECT_EQ(*again.find("ws-7"), ws);
  EXPECT_EQ(again.find("repo-1"), nullptr);
}

TEST(WindowState, AnUnreadableFileIsNeverOverwritten) {
  testing::TempDir dir;
  const auto path = dir.path() / ".window-state.json";
  // The text breaks off inside a number, as a half-written file would, so it can't be parsed.
  const std::string broken = "{\"main\": {\"width\": 14";
  std::ofstream(path) << broken;
  auto f = window_state::File::load(path.string());
  EXPECT_EQ(f.find("main"), nullptr);
  // The record can be set in memory, but the save must fail, or the user's damaged file would be
  // replaced by this single record.
  f.set("main", {0, 0, 800, 600});
  EXPECT_FALSE(f.save());
  EXPECT_EQ(read(path), broken);

  // Records without a usable size are dropped, the others kept.
  std::ofstream(path, std::ios::trunc)
      << R"({"main": {"width": 0, "height": 600}, "ws-1": {"width": 900, "height": 700, "x": 3}})";
  // A width of 0 is enough to drop "main". "ws-1" has no y and is still kept, since its size is
  // usable.
  auto g = window_state::File::load(path.string());
  EXPECT_EQ(g.find("main"), nullptr);
  ASSERT_NE(g.find("ws-1"), nullptr);
  EXPECT_EQ(g.find("ws-1")->x, 3);
}

TEST(Instance, HandoverRoundTrips) {
  // Quotes, a line break and a space are the characters that a careless encoding would lose or
  // split on.
  instance::Handover h{{"/usr/bin/corvalent-desktop", ".", "a \"b\"\n"}, "/tmp/x y"};
  auto back = instance::decode(instance::encode(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->argv, h.argv);
  EXPECT_EQ(back->cwd, h.cwd);
  // Input that is empty, has the wrong type at the top or inside argv, or lacks cwd gives no
  // handover at all rather than a partly filled one.
  for (const char* bad : {"", "[]", R"({"argv": "x", "cwd": "/"})", R"({"argv": [1], "cwd": "/"})",
                          R"({"argv": []})"}) {
    EXPECT_FALSE(instance::decode(bad)) << bad;
  }
}

TEST(Instance, SecondClaimHandsOverToTheFirst) {
  testing::TempDir dir;
  auto first = instance::claim(dir.str(), {{"prog"}, "/"});
  // Two checks are needed: the first says that claim didn't fail, the second that this caller
  // became the instance.
  ASSERT_TRUE(first);
  ASSERT_NE(*first, nullptr);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<instance::Handover> got;
  (*first)->serve([&](instance::Handover h) {
    std::lock_guard lock(mu);
    got.push_back(std::move(h));
    cv.notify_all();
  });
  struct stat st {};
  ASSERT_EQ(::stat((*first)->socket_path().c_str(), &st), 0);
  // The mask drops the file type bits. What is left must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = instance::claim(dir.str(), {{"prog", "/srv/repo"}, "/home/me"});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);  // the running instance took it
  std::unique_lock lock(mu);
  // claim may return before the handler has stored the handover, so the test waits for it. The
  // condition also covers one that came before the wait began, and the lock is still held for the
  // reads below.
  ASSERT_TRUE(
      cv.wait_for(lock, testing::scaled(testing::kWaitLimit), [&] { return !got.empty(); }));
  EXPECT_EQ(got[0].argv, (std::vector<std::string>{"prog", "/srv/repo"}));
  EXPECT_EQ(got[0].cwd, "/home/me");
}

TEST(Instance, AStaleSocketIsReplaced) {
  testing::TempDir dir;
  // A socket left behind by an instance that died: bound, nobody listening.
  const std::string path = dir.str() + "/instance.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  // Closing a bound socket doesn't remove its file. Connecting to it is now refused, which sets it
  // apart from a live instance.
  ASSERT_TRUE(fs::exists(path));

  auto claimed = instance::claim(dir.str(), {{"prog"}, "/"});
  ASSERT_TRUE(claimed);
  // Not null: the claim took over the path instead of handing its arguments to nobody.
  EXPECT_NE(*claimed, nullptr);
  // A later launch now reaches the new instance.
  (*claimed)->serve([](instance::Handover) {});
  auto next = instance::claim(dir.str(), {{"prog"}, "/"});
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, nullptr);
}

// A socket bound and listening at `path`; nothing is accepted.
int listening_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // Once listen succeeds, the kernel queues connections without an accept. A caller can therefore
  // connect and write, as to an instance that is alive but silent.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  // The descriptor now belongs to the caller, which has to close it.
  return fd;
}

// Claims the folder and expects an Invalid error whose message begins with starts. A failed
// assertion leaves only this helper, so the calling test goes on.
void expect_refused(const std::string& folder, const std::string& starts) {
  auto claimed = instance::claim(folder, {{"prog", "/srv/repo"}, "/home/me"});
  ASSERT_FALSE(claimed);
  EXPECT_TRUE(std::holds_alternative<error::Invalid>(claimed.error().variant()));
  EXPECT_EQ(claimed.error().message().substr(0, starts.size()), starts)
      << claimed.error().message();
}

// Only the user's own listening socket takes a handover; a link to a socket,
// another user's socket file, and a socket served by another user's process
// are refused before anything is sent, and left where they are.
TEST(Instance, HandsOverOnlyToThisUsersSocket) {
  testing::TempDir dir;
  const std::string ours = dir.str() + "/ours", linked = dir.str() + "/linked";
  fs::create_directory(ours);
  fs::create_directory(linked);
  auto first = instance::claim(ours, {{"prog"}, "/"});
  ASSERT_TRUE(first && *first);
  // Counts what reaches the first instance. It must still be 0 at the end, after each refusal.
  std::atomic<int> handed{0};
  (*first)->serve([&](instance::Handover) { ++handed; });
  // The link leads to a live socket of this same user, so a claim that followed it would succeed.
  // The refusal has to come from the link itself.
  fs::create_symlink(ours + "/instance.sock", linked + "/instance.sock");
  expect_refused(linked, "Another user's program holds " + linked + "/instance.sock.");
  EXPECT_TRUE(fs::is_symlink(linked + "/instance.sock"));

  // Giving a file to another user and changing the child's user both take root.
  if (::geteuid() != 0) return;  // the rest needs a second user
  const uid_t nobody = 65534;
  const std::string theirs = dir.str() + "/theirs";
  fs::create_directory(theirs);
  int fd = listening_socket(theirs + "/instance.sock");
  ASSERT_GE(fd, 0);
  // Only the file's owner changes. The listener is still this process, so this case tests the
  // check on the file alone.
  ASSERT_EQ(::chown((theirs + "/instance.sock").c_str(), nobody, nobody), 0);
  expect_refused(theirs, "Another user's program holds " + theirs + "/instance.sock.");
  EXPECT_TRUE(fs::exists(theirs + "/instance.sock"));
  ::close(fd);

  // The file is this user's, the listening process is not.
  const std::string served = dir.str() + "/served";
  const std::string served_sock = served + "/instance.sock";
  fs::create_directory(served);
  // The child gives up root, so it needs search permission on the outer folder to reach served,
  // and write permission in served to create the socket there.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(served, fs::perms::all);
  // The child reports through this pipe once it listens, so the parent doesn't claim too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    char b = 0;
    // The group has to change first: after setuid the process no longer has the right to change
    // it.
    if (::setgid(nobody) == 0 && ::setuid(nobody) == 0 && listening_socket(served_sock) >= 0) b = 1;
    (void)!::write(ready[1], &b, 1);
    // _exit skips the exit handlers that the child inherited from the test program.
    if (b == 0) ::_exit(1);
    // The child must stay alive to keep its socket listening, until Reap kills it.
    for (;;) ::pause();
  }
  // Cleans up on each way out of the test, failed assertions included. The kill comes before
  // waitpid, which would otherwise wait forever for the paused child.
  struct Reap {
    pid_t pid;
    int fds[2];
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(fds[0]);
      ::close(fds[1]);
    }
  } reap{child, {ready[0], ready[1]}};
  char b = 0;
  // Blocks until the child has sent its byte, which is 1 only if it changed user and is listening.
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ASSERT_EQ(b, 1);
  // With the file now owned by this user, a check of the file passes, and only the identity of the
  // process at the other end can give the refusal.
  ASSERT_EQ(::chown(served_sock.c_str(), ::getuid(), ::getgid()), 0);
  expect_refused(served, "Another user's program holds " + served_sock + ".");
  EXPECT_EQ(handed.load(), 0);
}

// An instance that never answers, or takes a byte a second: the launch ends
// with a clear message within the handover's bound and leaves the socket to
// the live process.
TEST(Instance, AnInstanceThatDoesNotAnswerKeepsItsSocket) {
  for (bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "reads a byte a second" : "frozen");
    testing::TempDir dir;
    const std::string path = dir.str() + "/instance.sock";
    int fd = listening_socket(path);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::jthread slow;
    if (trickle) {
      // This reader keeps making progress, so a limit that started again with each byte would
      // never run out. The bound has to cover the whole handover.
      slow = std::jthread([&] {
        int c = ::accept(fd, nullptr, nullptr);
        char ch;
        while (!stop && ::read(c, &ch, 1) == 1)
          std::this_thread::sleep_for(std::chrono::seconds(1));
        ::close(c);
      });
    }
    // These are 20,000 arguments of 20 characters, 400,000 bytes before any encoding, far more
    // than a byte a second gets through in five seconds.
    std::vector<std::string> argv(20000, std::string(20, 'a'));
    auto claimed = instance::claim(dir.str(), {argv, "/"});
    // Set before the assertions, because an early return joins the slow thread and its loop has to
    // be free to end.
    stop = true;
    ASSERT_FALSE(claimed);
    EXPECT_TRUE(std::holds_alternative<error::Invalid>(claimed.error().variant()));
    EXPECT_EQ(claimed.error().message(), "The running Corvalent didn't answer on " + path +
                                             " within 5 seconds. Close it, then try again.");
    struct stat st {};
    // lstat looks at the entry itself, so a link put in the socket's place would not pass for it.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

TEST(Instance, LongArgumentListsAreHandedOverOrRefusedClearly) {
  testing::TempDir dir;
  auto first = instance::claim(dir.str(), {{"prog"}, "/"});
  ASSERT_TRUE(first && *first);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<instance::Handover> got;
  (*first)->serve([&](instance::Handover h) {
    std::lock_guard lock(mu);
    got.push_back(std::move(h));
    cv.notify_all();
  });
  std::vector<std::string> argv{"prog"};
  // Together these come to nearly 1.5 million characters, so the handover has to cope with writes
  // and reads that move only part of it.
  for (int i = 0; i < 100000; ++i) argv.push_back("/srv/repo-" + std::to_string(i));
  auto second = instance::claim(dir.str(), {argv, "/home/me"});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, nullptr);
  {
    // The inner block gives the lock back before the next claims, so the handler is never kept
    // waiting for it.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !got.empty(); }));
    EXPECT_EQ(got[0].argv, argv);
  }

  // The one argument is as long as the limit by itself, so whatever is added around it goes over.
  // The launch must be told so rather than have its arguments cut.
  auto huge =
      instance::claim(dir.str(), {{"prog", std::string(instance::kHandoverLimit, 'x')}, "/"});
  ASSERT_FALSE(huge);
  EXPECT_TRUE(std::holds_alternative<error::Invalid>(huge.error().variant()));
  // 59 is the length of the expected text, so only the start of the message is compared.
  EXPECT_EQ(huge.error().message().substr(0, 59),
            "The arguments are too long to hand to the running Corvalent");

  // A peer that sends more than the listener takes gets its refusal.
  int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (*first)->socket_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string chunk(1 << 20, ' ');
  // Sends until more than the limit has gone out or the listener stops taking data, which ends the
  // loop early.
  for (std::size_t sent = 0; sent <= instance::kHandoverLimit;) {
    // Without MSG_NOSIGNAL, writing after the listener has closed would raise SIGPIPE and end the
    // test program. With it, send just returns an error.
    ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[64];
  // The answer may come in pieces, so it is read until the other side closes.
  for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;)
    answer.append(buf, static_cast<std::size_t>(n));
  ::close(c);
  EXPECT_EQ(answer, "too large");
}

TEST(Instance, RefusesAFolderOpenToOthersAndOverlongPaths) {
  testing::TempDir dir;
  const auto open_folder = dir.path() / "run";
  fs::create_directory(open_folder);
  fs::permissions(open_folder, fs::perms::all);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied now, since the setenv that follows may invalidate the text old points to. Afterwards
  // old only tells whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", open_folder.c_str(), 1);
  fs::create_directory(open_folder / "corvalent-desktop");
  // Set outright, because the umask usually takes write permission for others away when a folder
  // is created.
  fs::permissions(open_folder / "corvalent-desktop", fs::perms::all);
  EXPECT_FALSE(instance::runtime_folder());
  // Only the inner folder is closed to others. The outer one stays open and the call now succeeds,
  // so the inner folder's permissions decide.
  fs::permissions(open_folder / "corvalent-desktop", fs::perms::owner_all);
  auto ok = instance::runtime_folder();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (open_folder / "corvalent-desktop").string());
  if (old) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  // A name of 120 characters is fine for a folder, but the socket's path inside it no longer fits
  // sun_path, which holds 108 bytes on Linux. claim must fail rather than bind a shortened path.
  const auto deep = dir.path() / std::string(120, 'd');
  fs::create_directory(deep);
  EXPECT_FALSE(instance::claim(deep.string(), {{"prog"}, "/"}));
}

}  // namespace
}  // namespace corvalent
