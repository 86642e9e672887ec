// ctest-label: unit
// Session start and installation against a stand-in `ssh` script, for what a
// real server cannot easily show: unknown systems, a stray byte before the
// first frame, a foreign protocol, a host without git.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "test_repo.hpp"
#include "test_sshd.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;
using testing::ChangeLog;
using testing::PathFirst;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string frame(std::uint64_t id, vand_wire::Json data, std::optional<std::string> method = {}) {
  vand_wire::Header h;
  h.id = id;
  h.method = std::move(method);
  h.data = std::move(data);
  auto bytes = vand_wire::encode_frame(h, {});
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::string();
}

vand_wire::Json hello_data(std::uint32_t protocol, bool git, std::string version = "1.0.1") {
  vand_wire::Hello h;
  h.version = std::move(version);
  h.os = "linux";
  h.arch = "x86_64";
  h.home = "/home/fake";
  if (git) h.git = "git version 2.39.2";
  h.protocol = protocol;
  return vand_wire::to_json(h);
}

// A stand-in `ssh` first on PATH. It logs its arguments, answers the probe
// with probe.out, stores an upload in uploaded, and for the start line writes
// serve.err to stderr and serve.out to stdout, then either keeps the
// connection open until its input ends (serve.hold), or exits 255. With
// serve.limit it then runs the real agent on the first that many bytes of its
// input.
class FakeSsh : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::isolate_git();
    const fs::path d = dir_.path();
    testing::write_script(d / "ssh",
                          "#!/bin/sh\n"
                          "d='" +
                              d.string() +
                              "'\n"
                              "printf '%s\\n' \"$@\" >> \"$d/calls\"\n"
                              "for last; do :; done\n"
                              "case \"$last\" in\n"
                              "  *uname*) cat \"$d/probe.out\"; exit 0;;\n"
                              "  *mkdir*) cat > \"$d/uploaded\"; exit 0;;\n"
                              "  *serve) cat \"$d/serve.err\" >&2; cat \"$d/serve.out\"\n"
                              "    if [ -e \"$d/serve.limit\" ]; then\n"
                              "      stdbuf -o0 head -c \"$(cat \"$d/serve.limit\")\" | "
                              "\"$(cat \"$d/serve.agent\")\" serve; exit 0\n"
                              "    fi\n"
                              "    if [ -e \"$d/serve.hold\" ]; then cat >/dev/null; exit 0; fi\n"
                              "    exit 255;;\n"
                              "esac\n"
                              "exit 1\n");
    write_file(d / "probe.out", "Linux x86_64\npresent\n");
    write_file(d / "serve.err", "");
    write_file(d / "serve.out", frame(1, hello_data(1, true)));
    write_file(d / "serve.hold", "");
    fs::create_directories(d / "agents");
    write_file(d / "agents" / "vand-agent-linux-x86_64", std::string("fake build\0bytes", 16));
    path_.emplace(d);
    ssh::AGENTS_DIR.set((d / "agents").string());
  }
  void TearDown() override {
    ssh::disconnect(kHost);
    ssh::AGENTS_DIR.clear();
    path_.reset();
  }
  fs::path at(const char* name) const { return dir_.path() / name; }

  static constexpr const char* kHost = "fake";
  TempDir dir_;
  std::optional<PathFirst> path_;
};

TEST_F(FakeSsh, ProbeUsesTheFixedCommandLineAndPresentSkipsTheUpload) {
  auto s = ssh::session(kHost);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ((*s)->hello().home, "/home/fake");
  EXPECT_FALSE(fs::exists(at("uploaded")));

  std::string common =
      "-T\n-o\nBatchMode=yes\n-o\nConnectTimeout=10\n-o\nServerAliveInterval=15\n-o\n"
      "ServerAliveCountMax=3\n--\nfake\n";
  EXPECT_EQ(read_file(at("calls")),
            common +
                "sh -c 'uname -sm; test -x \"$HOME/.corvalent/agent/vand-agent-1.0.1\" && echo "
                "present || echo missing'\n" +
                common + "\"$HOME/.corvalent/agent/vand-agent-1.0.1\" serve\n");

  // The live session is shared; a second ask starts nothing.
  auto again = ssh::session(kHost);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), s->get());
  auto listed = ssh::connected();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, kHost);
  EXPECT_EQ(listed[0].second.version, "1.0.1");
}

TEST_F(FakeSsh, AnythingButPresentUploadsTheMatchingBuild) {
  for (const char* probe :
       {"Linux amd64 extra\nmissing\n", "Linux x86_64\n", "Linux x86_64\nPresent\n"}) {
    SCOPED_TRACE(probe);
    write_file(at("probe.out"), probe);
    fs::remove(at("uploaded"));
    fs::remove(at("calls"));
    ssh::disconnect(kHost);
    auto s = ssh::session(kHost);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(read_file(at("uploaded")), std::string("fake build\0bytes", 16));
    EXPECT_NE(read_file(at("calls"))
                  .find("sh -c 'mkdir -p \"$HOME/.corvalent/agent\" && { test ! -d "
                        "\"$HOME/.corvalent/agent/vand-agent-1.0.1\" || exit 3; } && { cat > "
                        "\"$HOME/.corvalent/agent/.vand-agent-1.0.1.part\" && chmod 755 "
                        "\"$HOME/.corvalent/agent/.vand-agent-1.0.1.part\" && mv "
                        "\"$HOME/.corvalent/agent/.vand-agent-1.0.1.part\" "
                        "\"$HOME/.corvalent/agent/vand-agent-1.0.1\" || { rm -f "
                        "\"$HOME/.corvalent/agent/.vand-agent-1.0.1.part\"; exit 1; }; }'\n"),
              std::string::npos);
  }
}

TEST_F(FakeSsh, InstallRefusals) {
  struct Case {
    const char* probe;
    bool agents_dir;
    const char* build;  // file placed in the agents folder; null keeps the default
    std::string message;
  };
  const std::string unsupported = " it supports Linux and macOS on x86_64 and ARM.";
  const Case cases[] = {
      {"FreeBSD amd64\nmissing\n", true, nullptr,
       "Corvalent can't open repositories on fake (FreeBSD amd64):" + unsupported},
      {"Linux armv7l\nmissing\n", true, nullptr,
       "Corvalent can't open repositories on fake (Linux armv7l):" + unsupported},
      {"linux x86_64\nmissing\n", true, nullptr,
       "Corvalent can't open repositories on fake (linux x86_64):" + unsupported},
      {"", true, nullptr, "Corvalent can't open repositories on fake ():" + unsupported},
      {"Linux x86_64\nmissing\n", false, nullptr, "This build of Corvalent has no remote helpers."},
      {"Linux aarch64\nmissing\n", true, nullptr,
       "This build of Corvalent is missing vand-agent-linux-aarch64."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe);
    write_file(at("probe.out"), c.probe);
    if (c.agents_dir) {
      ssh::AGENTS_DIR.set(at("agents").string());
    } else {
      ssh::AGENTS_DIR.clear();
    }
    auto s = ssh::session(kHost);
    ASSERT_FALSE(s.has_value());
    ASSERT_TRUE(s.error().is<error::Remote>());
    EXPECT_EQ(s.error().get<error::Remote>()->host, kHost);
    EXPECT_EQ(s.error().message(), c.message);
    EXPECT_FALSE(fs::exists(at("uploaded")));
    EXPECT_TRUE(ssh::connected().empty());
  }
}

TEST_F(FakeSsh, FailedHandshakes) {
  vand_wire::Json not_hello = "hello";
  struct Case {
    const char* name;
    std::string out;
    std::string err;
    bool hold;
    std::string message;
    // The agent didn't answer as this build's: uploaded again, then named.
    bool replaced = true;
  };
  const std::string named = "The agent fake:~/.corvalent/agent/vand-agent-1.0.1 doesn't answer: ";
  const Case cases[] = {
      {"protocol 2", frame(1, hello_data(2, true)), "", true,
       named + "vand-agent 1.0.1 on fake speaks protocol 2, Corvalent 1.0.1 needs 1."},
      {"another version", frame(1, hello_data(1, true, "1.0.0")), "", true,
       named + "vand-agent 1.0.0 on fake isn't the version Corvalent 1.0.1 needs."},
      {"no git", frame(1, hello_data(1, false)), "", true,
       "Git isn't installed on fake. Install it there and try again.", false},
      // The length then reads as 0x58000000, over the limit: the stream ends.
      {"stray byte", "X" + frame(1, hello_data(1, true)), "", true,
       named + "The connection closed."},
      {"ssh gave up", "",
       "Warning: Permanently added 'fake' (ED25519) to the list of known hosts.\r\n"
       "root@fake: Permission denied (publickey).\r\n\n",
       false, named + "root@fake: Permission denied (publickey)."},
      {"stderr not UTF-8", "", "bad \xff byte\n", false, named + "The connection closed."},
  };
  const std::string start = "\"$HOME/.corvalent/agent/vand-agent-1.0.1\" serve\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(at("serve.out"), c.out);
    write_file(at("serve.err"), c.err);
    if (c.hold) {
      write_file(at("serve.hold"), "");
    } else {
      fs::remove(at("serve.hold"));
    }
    fs::remove(at("uploaded"));
    fs::remove(at("calls"));
    auto s = ssh::session(kHost);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().is<error::Remote>());
    EXPECT_EQ(s.error().message(), c.message);
    EXPECT_TRUE(ssh::connected().empty());
    EXPECT_EQ(fs::exists(at("uploaded")), c.replaced);
    const std::string calls = read_file(at("calls"));
    std::size_t starts = 0;
    for (auto at = calls.find(start); at != std::string::npos; at = calls.find(start, at + 1))
      ++starts;
    EXPECT_EQ(starts, c.replaced ? 2u : 1u);
  }

  write_file(at("serve.out"), frame(1, not_hello));
  write_file(at("serve.hold"), "");
  auto s = ssh::session(kHost);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is<error::Remote>());
  EXPECT_NE(s.error().message().find("doesn't answer"), std::string::npos) << s.error().message();

  // A fresh upload that doesn't answer is named at once, with no second upload.
  write_file(at("probe.out"), "Linux x86_64\nmissing\n");
  write_file(at("serve.out"), "");
  fs::remove(at("serve.hold"));
  fs::remove(at("calls"));
  s = ssh::session(kHost);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), named + "The connection closed.");
  const std::string calls = read_file(at("calls"));
  EXPECT_EQ(calls.find(start), calls.rfind(start));
}

TEST_F(FakeSsh, AFailedStartStillReportsTheWatchedPathsOnce) {
  ChangeLog changes;
  ssh::add_watched(kHost, "~/app");
  ssh::add_watched(kHost, "/srv/app");
  ssh::add_watched(kHost, "~/app");
  // A fresh install: one start, which fails.
  write_file(at("probe.out"), "Linux x86_64\nmissing\n");
  write_file(at("serve.out"), frame(1, hello_data(2, true)));
  auto s = ssh::session(kHost);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(changes.wait_for("ssh://fake/~/app"));
  EXPECT_TRUE(changes.wait_for("ssh://fake/srv/app"));
  EXPECT_EQ(changes.count("ssh://fake/~/app"), 1);
  EXPECT_EQ(changes.count("ssh://fake/srv/app"), 1);
  EXPECT_EQ(ssh::watched_paths(kHost), (std::vector<std::string>{"~/app", "/srv/app"}));
  ssh::disconnect(kHost);
  EXPECT_TRUE(ssh::watched_paths(kHost).empty());
}

TEST_F(FakeSsh, PushesAndStrayRepliesBeforeTheHandshake) {
  ChangeLog changes;
  vand_wire::Changed c{"~/app"};
  vand_wire::Changed abs{"/srv/app"};
  write_file(at("serve.out"), frame(7, nullptr) + frame(0, vand_wire::to_json(c), "changed") +
                                  frame(0, vand_wire::to_json(abs), "other") +
                                  frame(0, vand_wire::to_json(abs), "changed") +
                                  frame(1, hello_data(1, true)));
  auto s = ssh::session(kHost);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_TRUE(changes.wait_for("ssh://fake/~/app"));
  EXPECT_TRUE(changes.wait_for("ssh://fake/srv/app"));
  EXPECT_EQ(changes.all().size(), 2u);
}

TEST_F(FakeSsh, RequestsRacingTheEndOfTheConnectionAllReturn) {
  // The agent answers until its input is cut in the middle of the traffic of
  // eight busy threads; every request must come back, none may hang.
  auto build = ssh::agent_build(testing::sh("/", {"uname", "-sm"}));
  ASSERT_TRUE(build.has_value());
  write_file(at("serve.agent"), (testing::agents_dir() / *build).string());
  write_file(at("serve.limit"), "200000");
  write_file(at("serve.out"), "");
  auto s = ssh::session(kHost);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  std::vector<std::optional<Error>> ended(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < ended.size(); ++t) {
      threads.emplace_back([&, t] {
        vand_wire::PathParams p{"~/some/long/enough/path/to/fill/the/pipe", false};
        for (int i = 0; i < 100000 && !ended[t]; ++i) {
          auto r = (*s)->request("fs.stat", vand_wire::to_json(p), {});
          if (!r) ended[t] = r.error();
        }
      });
    }
  }
  for (const auto& e : ended) {
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->is<error::Remote>());
    EXPECT_TRUE(e->message() == "The connection closed." ||
                e->message().starts_with("The connection to fake closed"))
        << e->message();
  }
  EXPECT_FALSE((*s)->alive());
}

TEST_F(FakeSsh, MissingSshProgram) {
  PathFirst nowhere(dir_.path() / "no-such-folder");
  ::setenv("PATH", (dir_.path() / "no-such-folder").c_str(), 1);
  auto s = ssh::session(kHost);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is<error::Remote>());
  EXPECT_TRUE(s.error().message().starts_with("couldn't run ssh: No such file or directory"))
      << s.error().message();
}

TEST(SessionText, AgentBuild) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Linux x86_64", "vand-agent-linux-x86_64"},
      {"Darwin arm64", "vand-agent-macos-aarch64"},
      {"Linux aarch64", "vand-agent-linux-aarch64"},
      {"Darwin x86_64", "vand-agent-macos-x86_64"},
      {"Linux amd64", "vand-agent-linux-x86_64"},
      {"  Linux\tx86_64 GNU/Linux extra\n", "vand-agent-linux-x86_64"},
      {"FreeBSD amd64", std::nullopt},
      {"Linux armv7l", std::nullopt},
      {"linux x86_64", std::nullopt},
      {"Linux", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(ssh::agent_build(line), want) << line;
}

TEST(SessionText, CleanStderr) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "The connection closed."},
      {"\n  \r\n", "The connection closed."},
      {"Warning: Permanently added 'h' (ED25519) to the list of known hosts.\r\n",
       "The connection closed."},
      {"Warning: Permanently added 'h'.\nuser@h: Permission denied (publickey).\n",
       "user@h: Permission denied (publickey)."},
      {"first\n  second  \r\n\n", "second"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ssh::clean_stderr(in), want) << in;
}

TEST(SessionText, Locations) {
  EXPECT_EQ(ssh::location("box", "~/app"), "ssh://box/~/app");
  EXPECT_EQ(ssh::location("box", "~"), "ssh://box/~");
  EXPECT_EQ(ssh::location("box", "/srv/app"), "ssh://box/srv/app");
}

TEST(SessionText, SettingsKeepTheirFirstValue) {
  ssh::AGENTS_DIR.clear();
  ssh::AGENTS_DIR.set("/first/agents");
  ssh::AGENTS_DIR.set("/second/agents");
  ASSERT_NE(ssh::AGENTS_DIR.get(), nullptr);
  EXPECT_EQ(*ssh::AGENTS_DIR.get(), "/first/agents");
  ssh::AGENTS_DIR.clear();

  std::vector<std::string> seen;
  ssh::ON_CHANGE.clear();
  ssh::ON_CHANGE.set([&](const std::string& loc) { seen.push_back("first " + loc); });
  ssh::ON_CHANGE.set([&](const std::string& loc) { seen.push_back("second " + loc); });
  (*ssh::ON_CHANGE.get())("ssh://box/~/a");
  EXPECT_EQ(seen, std::vector<std::string>{"first ssh://box/~/a"});
  ssh::ON_CHANGE.clear();
}

TEST(SessionText, DisconnectWithoutSessionOnlyClearsWatches) {
  ChangeLog changes;
  ssh::add_watched("idle", "~/a");
  ssh::add_watched("other", "~/a");
  ssh::disconnect("idle");
  EXPECT_TRUE(ssh::watched_paths("idle").empty());
  EXPECT_EQ(ssh::watched_paths("other"), std::vector<std::string>{"~/a"});
  EXPECT_TRUE(changes.all().empty());
}

}  // namespace
}  // namespace corvalent
