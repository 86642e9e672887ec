// ctest-label: git
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "calls.hpp"
#include "corvalent/desktop/commands/programs.hpp"
#include "corvalent/desktop/launch.hpp"
#include "corvalent/desktop/terminal.hpp"
#include "corvalent/process.hpp"

namespace corvalent {
namespace {

using commands::Json;
using testing::call;
using testing::EnvSet;
using testing::MemoryHandle;
using testing::TempDir;
using testing::TestDb;
using testing::TestRepo;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HostHelpers, LabelsAndScripts) {
  EXPECT_EQ(launch::repo_label("/tmp/app"), "repo-ea1dd11f");

  EXPECT_EQ(terminal::terminal_script("devbox", "~/src/app"),
            "#!/bin/sh\nclear\nexec ssh -t -- 'devbox' "
            "'cd ~/'\\''src/app'\\'' && exec \"$SHELL\" -l'\n");
  EXPECT_EQ(terminal::terminal_script("devbox", "~"),
            "#!/bin/sh\nclear\nexec ssh -t -- 'devbox' 'cd ~ && exec \"$SHELL\" -l'\n");

  EXPECT_EQ(terminal::terminal_script_name("devbox"), "devbox.command");
  EXPECT_EQ(terminal::terminal_script_name("me@dev-1.example:22"), "me_dev-1.example_22.command");
  EXPECT_EQ(terminal::terminal_script_name("../x"), ".._x.command");
}

// The host's shell takes the command as written: it parses (sh -n), and run
// by sh -c with HOME and SHELL of a test it lands in the folder, "~"
// expanded, every other byte of the name kept.
TEST(HostHelpers, RemoteTerminalCommandOpensTheFolder) {
  TempDir home;
  const std::string shell = home.file("shell", "#!/bin/sh\npwd\n");
  ::chmod(shell.c_str(), 0755);
  const std::string names[] = {"src/app",   "with space", "it's",        "$HOME",
                               "`touch x`", "a\"b\\c",    "line\nbreak", "~tilde;|&"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::filesystem::create_directories(home.path() / name);
    const std::string real = (home.path() / name).string();
    for (const auto& path : {"~/" + name, real}) {
      const std::string command = terminal::remote_terminal_command(path);
      auto parsed = process::run({.program = "sh", .args = {"-n", "-c", command}}, std::nullopt);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->code, 0) << command << parsed->err;
      auto ran = process::run({.program = "sh",
                               .args = {"-c", command},
                               .env = {{"HOME", home.str()}, {"SHELL", shell}}},
                              std::nullopt);
      ASSERT_TRUE(ran);
      EXPECT_EQ(ran->out, real + "\n") << command << ran->err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / "x"));
  auto at_home = process::run({.program = "sh",
                               .args = {"-c", terminal::remote_terminal_command("~")},
                               .env = {{"HOME", home.str()}, {"SHELL", shell}}},
                              std::nullopt);
  ASSERT_TRUE(at_home);
  EXPECT_EQ(at_home->out, home.str() + "\n");
}

class HostCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::isolate_git();
    state_ = db_.state();
    app_ = std::make_shared<MemoryHandle>();
    app_->set_state(state_);
    r_.commit("one", {{"sub/a.txt", "a\n"}});
    root_ = repo::open(r_.str())->path;
  }
  void TearDown() override {
    app_->set_state(nullptr);
    ::unsetenv("CORVALENT_TERMINAL");
  }

  // A program that records its folder and arguments, one per line, in a log
  // that appears whole; with `hold` it then runs on until the file hold_
  // exists; it ends with the given code.
  std::string recorder(const std::string& name, int code, bool hold = false,
                       const std::filesystem::path& log = {}) {
    const auto& to = log.empty() ? log_ : log;
    auto p = bin_.path() / name;
    std::ofstream(p) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \""
                     << to.string() << ".tmp\"\nmv \"" << to.string() << ".tmp\" \"" << to.string()
                     << "\"\n"
                     << (hold ? "while [ ! -e \"" + hold_.string() + "\" ] && [ -d \"" +
                                    bin_.str() + "\" ]; do sleep 0.05; done\n"
                              : "")
                     << "exit " << code << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p.string();
  }
  // The log of a program started on its own, once it is there.
  std::string started_log(const std::filesystem::path& log = {}) {
    const auto& from = log.empty() ? log_ : log;
    while (!std::filesystem::exists(from)) std::this_thread::yield();
    auto text = read_file(from);
    std::filesystem::remove(from);
    return text;
  }
  testing::Outcome run(const std::string& name, Json args, const std::string& window = "main") {
    return call(app_, name, std::move(args), window);
  }

  TestDb db_;
  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<MemoryHandle> app_;
  TestRepo r_;
  std::string root_;
  TempDir bin_;
  // The login scripts go to the user's runtime folder: one of this test's
  // own, so that tests running side by side don't write over each other's.
  TempDir tmp_;
  EnvSet tmpdir_{"TMPDIR", tmp_.str()};
  TempDir runtime_;
  EnvSet runtime_dir_{"XDG_RUNTIME_DIR", runtime_.str()};
  std::filesystem::path log_ = bin_.path() / "log";
  std::filesystem::path hold_ = bin_.path() / "hold";
};

TEST_F(HostCommands, RepositoriesOpenInTheirOwnOrTheirWorkspacesWindow) {
  const auto label = launch::repo_label(root_);
  const auto query = "?repo=" + root_;
  for (const auto& location : {r_.str(), r_.str() + "/sub", r_.str()}) {
    auto out = run("open_window", Json{{"repo", location}});
    EXPECT_TRUE(out.ok) << out.json;
  }
  EXPECT_EQ(app_->windows(), (std::map<std::string, std::string>{{label, query}}));

  auto w = state_->store().save_workspace_within({.name = "W", .repos = {root_}});
  ASSERT_TRUE(w);
  const auto ws = "ws-" + w->id;
  // From any other window the repository goes to its workspace's window ...
  EXPECT_TRUE(run("open_window", Json{{"repo", r_.str()}}, label).ok);
  EXPECT_EQ(app_->windows().at(ws), query);
  EXPECT_TRUE(app_->events().empty());
  // ... which, once open, is sent the repository.
  EXPECT_TRUE(run("open_window", Json{{"repo", r_.str()}}).ok);
  ASSERT_EQ(app_->events().size(), 1u);
  EXPECT_EQ(app_->events()[0], (testing::Event{"open-repo", commands::to_json(root_), ws}));
  // From the workspace's own window it gets a window of its own.
  app_->close_window(label);
  EXPECT_TRUE(run("open_window", Json{{"repo", r_.str()}}, ws).ok);
  EXPECT_EQ(app_->windows().at(label), query);

  app_->refuse_windows("no display");
  const Json refused = {{"code", "invalid"}, {"message", "no display"}};
  app_->close_window(label);
  app_->close_window(ws);
  EXPECT_EQ(run("open_window", Json{{"repo", r_.str()}}, ws).value, refused);
  EXPECT_EQ(run("open_window", Json{{"repo", r_.str()}}).value, refused);
  app_->refuse_windows(std::nullopt);

  TempDir plain;
  auto out = run("open_window", Json{{"repo", plain.str()}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value["code"], "notARepo");
  out = run("open_window", Json{{"repo", plain.str() + "/missing"}});
  EXPECT_EQ(out.value,
            (Json{{"code", "invalid"}, {"message", plain.str() + "/missing is not a folder."}}));
}

TEST_F(HostCommands, TerminalOpensInTheFolderOrLogsInToTheHost) {
  // A terminal that stays open: the reply comes while it still runs.
  ::setenv("CORVALENT_TERMINAL", recorder("term", 0, true).c_str(), 1);
  auto local = run("open_in_terminal", Json{{"path", root_}});
  ASSERT_TRUE(local.ok) << local.json;
  EXPECT_EQ(started_log(), root_ + "\n");
  EXPECT_FALSE(std::filesystem::exists(hold_));

  auto remote = run("open_in_terminal", Json{{"path", "ssh://me@devbox/~/src/app"}});
  ASSERT_TRUE(remote.ok) << remote.json;
  auto folder = runtime_.path() / "corvalent-terminal";
  auto script = folder / "me_devbox.command";
  auto lines = started_log();
  EXPECT_TRUE(lines.ends_with("\n-e\n" + script.string() + "\n")) << lines;
  std::ofstream(hold_).close();
  EXPECT_EQ(read_file(script), terminal::terminal_script("me@devbox", "~/src/app"));
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // nobody else can put a script there

  // Run, the script hands ssh the host and the remote command unchanged.
  recorder("ssh", 0);
  auto ran = process::run(
      {.program = script.string(), .env = {{"PATH", bin_.str() + ":" + std::getenv("PATH")}}},
      std::nullopt);
  ASSERT_TRUE(ran);
  auto ssh_log = started_log();
  EXPECT_EQ(ssh_log.substr(ssh_log.find('\n') + 1),
            "-t\n--\nme@devbox\ncd ~/'src/app' && exec \"$SHELL\" -l\n");

  // How a started terminal ends later is its own affair.
  std::filesystem::remove(hold_);
  ::setenv("CORVALENT_TERMINAL", recorder("failing", 3, true).c_str(), 1);
  EXPECT_TRUE(run("open_in_terminal", Json{{"path", root_}}).ok);
  started_log();
  std::ofstream(hold_).close();
  // A folder that isn't there opens nothing.
  auto failed = run("open_in_terminal", Json{{"path", root_ + "/nope"}});
  EXPECT_EQ(failed.value,
            (Json{{"code", "invalid"}, {"message", "There's nothing at " + root_ + "/nope."}}));

  // A terminal that isn't installed is named, with what to install.
  const std::string path = std::getenv("PATH");
  const auto none = (bin_.path() / "none").string();
  const std::pair<const char*, std::string> missing[] = {
      {none.c_str(), none + " isn't installed."},
      {nullptr, "x-terminal-emulator isn't installed (a terminal such as package xterm)."},
  };
  for (const auto& [terminal, message] : missing) {
    if (terminal != nullptr) {
      ::setenv("CORVALENT_TERMINAL", terminal, 1);
    } else {
      ::unsetenv("CORVALENT_TERMINAL");
    }
    ::setenv("PATH", bin_.str().c_str(), 1);
    for (const auto& where : {root_, std::string("ssh://me@devbox/srv")}) {
      auto out = run("open_in_terminal", Json{{"path", where}});
      EXPECT_EQ(out.value, (Json{{"code", "invalid"}, {"message", message}})) << where;
    }
    ::setenv("PATH", path.c_str(), 1);
  }
}

// A terminal that ends at once with a failure is said, with the program and
// what it wrote; one that ends well at once has handed its window on.
// The login scripts' folder is one only this user can reach, whatever was
// made beforehand where another user could: the runtime folder when it is
// private, else a fresh folder in the temporary folder, never the fixed
// "corvalent-terminal" there, be it a link or another user's folder.
TEST(TerminalScripts, GoToAFolderOnlyTheUserCanReach) {
  namespace fs = std::filesystem;
  TempDir outside;  // where a link made by someone else points
  struct Case {
    std::string what;
    bool runtime;         // XDG_RUNTIME_DIR is set (to a folder of the case's)
    mode_t runtime_mode;  // the runtime folder's mode
    std::string premade;  // in the runtime folder ("runtime") or the temporary one ("tmp")
    std::string kind;     // "link" or "foreign" (another user's folder, mode 0777)
    bool in_runtime;      // the script is in the runtime folder's corvalent-terminal
  };
  std::vector<Case> cases = {
      {"a private runtime folder", true, 0700, "", "", true},
      {"no runtime folder", false, 0, "", "", false},
      {"a runtime folder others can write", true, 0777, "", "", false},
      {"a link in the runtime folder", true, 0700, "runtime", "link", false},
      {"the old folder as a link", false, 0, "tmp", "link", false},
  };
  // Only root can make a folder of another user.
  if (::geteuid() == 0) {
    cases.push_back({"the old folder of another user", false, 0, "tmp", "foreign", false});
    cases.push_back({"the old folder of another user, with a runtime folder others can write", true,
                     0777, "tmp", "foreign", false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    TempDir runtime;
    EnvSet tmpdir("TMPDIR", tmp.str());
    EnvSet runtime_dir("XDG_RUNTIME_DIR", runtime.str());
    if (!c.runtime) ::unsetenv("XDG_RUNTIME_DIR");
    if (c.runtime) {
      ASSERT_EQ(::chmod(runtime.path().c_str(), c.runtime_mode), 0);
    }
    const fs::path premade =
        (c.premade == "runtime" ? runtime.path() : tmp.path()) / "corvalent-terminal";
    if (c.kind == "link") fs::create_directory_symlink(outside.path(), premade);
    if (c.kind == "foreign") {
      fs::create_directory(premade);
      ASSERT_EQ(::chown(premade.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(premade.c_str(), 0777), 0);
    }

    auto script = terminal::write_login_script("me@devbox", "~/src/app");
    ASSERT_TRUE(script) << script.error().message();
    EXPECT_EQ(read_file(*script), terminal::terminal_script("me@devbox", "~/src/app"));
    const fs::path folder = script->parent_path();
    if (c.in_runtime) {
      EXPECT_EQ(folder, runtime.path() / "corvalent-terminal");
    } else {
      EXPECT_EQ(folder.parent_path(), tmp.path());
      EXPECT_TRUE(folder.filename().string().starts_with("corvalent-terminal-")) << folder;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing went where someone else could have put it.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    if (c.kind == "foreign") {
      EXPECT_TRUE(fs::is_empty(premade));
    }
    // The next script of the process goes to the same folder.
    auto again = terminal::write_login_script("other", "/srv");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->parent_path(), folder);
  }
}

TEST_F(HostCommands, TerminalThatStopsAtOnceIsReported) {
  const auto script = [&](const std::string& name, const std::string& body) {
    auto p = bin_.path() / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p.string();
  };
  const auto no_display = script(
      "no-display", "echo 'warning: no locale' >&2\necho 'cannot open display: :99' >&2\nexit 1");
  const auto silent = script("silent", "exit 2");
  const auto handed_on = script("handed-on", "echo 'using the running instance' >&2\nexit 0");
  const std::pair<std::string, Json> cases[] = {
      {no_display, Json{{"code", "invalid"},
                        {"message", no_display + " stopped at once: cannot open display: :99."}}},
      {silent,
       Json{{"code", "invalid"}, {"message", silent + " stopped at once with exit status 2."}}},
      {handed_on, nullptr},
  };
  for (const auto& [terminal, reply] : cases) {
    ::setenv("CORVALENT_TERMINAL", terminal.c_str(), 1);
    for (const auto& where : {root_, std::string("ssh://me@devbox/srv")}) {
      auto out = run("open_in_terminal", Json{{"path", where}});
      EXPECT_EQ(out.ok, reply.is_null()) << terminal << " " << where;
      EXPECT_EQ(out.value, reply) << terminal << " " << where;
    }
  }
}

TEST_F(HostCommands, RevealShowsLocalFoldersInTheFileManager) {
  auto out = run("reveal_in_finder", Json{{"path", "ssh://me@devbox/srv/app"}});
  EXPECT_EQ(out.value, (Json{{"code", "invalid"},
                             {"message",
                              "That folder is on me@devbox, so the file manager can't show it. "
                              "Open it in a terminal instead."}}));
  EXPECT_FALSE(std::filesystem::exists(log_));

  const std::string path = std::getenv("PATH");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved_bus = bus != nullptr ? bus : "";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime != nullptr ? runtime : "";
  ::setenv("PATH", (bin_.str() + ":" + path).c_str(), 1);
  const auto bus_log = bin_.path() / "bus-log";
  const auto named = root_ + "/it's a dir";
  std::filesystem::create_directories(named);
  // With a session bus, the file manager is asked to select the folder ...
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  recorder("gdbus", 0, false, bus_log);
  recorder("xdg-open", 0, true);
  out = run("reveal_in_finder", Json{{"path", named}});
  EXPECT_TRUE(out.ok) << out.json;
  auto asked = read_file(bus_log);
  EXPECT_NE(asked.find("\norg.freedesktop.FileManager1.ShowItems\n['" + commands::file_uri(named) +
                       "']\n\n"),
            std::string::npos)
      << asked;
  EXPECT_EQ(commands::file_uri("/tmp/it's a dir/\xc3\xa9"), "file:///tmp/it%27s%20a%20dir/%C3%A9");
  EXPECT_FALSE(std::filesystem::exists(log_));
  // ... and when it can't, or there is no bus, the folder opens instead; the
  // reply doesn't wait for the opener to end.
  recorder("gdbus", 1, false, bus_log);
  for (bool with_bus : {true, false}) {
    if (!with_bus) {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::unsetenv("XDG_RUNTIME_DIR");
      std::filesystem::remove(bus_log);
    }
    out = run("reveal_in_finder", Json{{"path", root_}});
    EXPECT_TRUE(out.ok) << out.json;
    auto opened = started_log();
    EXPECT_EQ(opened.substr(opened.find('\n') + 1), root_ + "\n");
    EXPECT_EQ(std::filesystem::exists(bus_log), with_bus);
  }
  std::ofstream(hold_).close();

  // A path that isn't there opens nothing.
  auto failed = run("reveal_in_finder", Json{{"path", root_ + "/nope"}});
  EXPECT_EQ(failed.value,
            (Json{{"code", "invalid"}, {"message", "There's nothing at " + root_ + "/nope."}}));
  EXPECT_FALSE(std::filesystem::exists(log_));
  // Without the desktop's opener the message says what to install.
  ::setenv("PATH", (bin_.path() / "empty").c_str(), 1);
  failed = run("reveal_in_finder", Json{{"path", root_}});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(failed.value, (Json{{"code", "invalid"},
                                {"message", "xdg-open isn't installed (package xdg-utils)."}}));
  if (bus != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  if (runtime != nullptr) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

TEST_F(HostCommands, HostsFromTheConfigurationAndSessions) {
  TempDir home;
  std::filesystem::create_directories(home.path() / ".ssh");
  std::ofstream(home.path() / ".ssh" / "config")
      << "Host devbox\n  HostName dev.example\n  User me\n  Port 2222\nHost b\n";
  auto hosts = [&] {
    EnvSet in_home("HOME", home.str());
    return run("ssh_hosts", Json::object());
  }();
  ASSERT_TRUE(hosts.ok) << hosts.json;
  EXPECT_EQ(hosts.json, R"([{"alias":"devbox","hostname":"dev.example","user":"me","port":2222},)"
                        R"({"alias":"b","hostname":null,"user":null,"port":null}])");

  auto remote = run("remote_hosts", Json::object());
  EXPECT_TRUE(remote.ok);
  EXPECT_EQ(remote.json, "[]");
  auto gone = run("disconnect_host", Json{{"host", "nobody"}});
  EXPECT_TRUE(gone.ok) << gone.json;
  EXPECT_EQ(gone.json, "null");
  app_->set_state(nullptr);
  EXPECT_FALSE(run("disconnect_host", Json{{"host", "nobody"}}).ok);
}

}  // namespace
}  // namespace corvalent
