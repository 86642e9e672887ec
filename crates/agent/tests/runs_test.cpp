// ctest-label: unit
// The "git" and "exec" methods: commands, working folders, streams, exits.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame_pipe.hpp"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

// Takes the arguments as a vector so that an empty list is still sent as the JSON array [], as in
// the calls that run pwd.
Json exec_data(const std::string& cwd, const std::string& program, std::vector<std::string> args) {
  return {{"cwd", cwd}, {"program", program}, {"args", args}};
}

// Joined as text because the tests compare the header byte for byte and "id" stands first on the
// wire; dumping a Json object would sort the keys and put "data" first. Only the standard error
// goes through dump(), which quotes and escapes it. exit_header(3, 0, "") gives
// {"id":3,"data":{"code":0,"stderr":""}}.
std::string exit_header(std::uint64_t id, int code, const std::string& stderr_text) {
  return R"({"id":)" + std::to_string(id) + R"(,"data":{"code":)" + std::to_string(code) +
         R"(,"stderr":)" + Json(stderr_text).dump() + "}}";
}

TEST(AgentGit, RunsGitWithTheBodyAsInputAndTheOutputAsBody) {
  TempDir dir;
  FramePipe agent;
  Frame f =
      agent.call(1, "git", {{"cwd", dir.str()}, {"args", {"hash-object", "--stdin"}}}, "hello\n");
  // The output is git's object name for a blob holding the six bytes "hello\n", so it matches only
  // if the body reached standard input unchanged. hash-object without -w needs no repository.
  EXPECT_EQ(f.header_text, exit_header(1, 0, ""));
  EXPECT_EQ(f.body, "ce013625030ba8dba906f756967f9e9ca394464a\n");

  // A failing git is a normal reply carrying its code and standard error.
  f = agent.call(2, "git", {{"cwd", dir.str()}, {"args", {"rev-parse", "--verify", "HEAD"}}});
  // No repository was made in this folder, so git dies with 128. The ASSERT stops the test before
  // at("data") could throw on an error reply.
  ASSERT_TRUE(f.header.contains("data")) << f.header_text;
  EXPECT_EQ(f.header.at("data").at("code"), 128);
  EXPECT_NE(f.header.at("data").at("stderr").get<std::string>().find("fatal"), std::string::npos);
  EXPECT_EQ(f.body, "");

  // The array form of the parameters, env left off.
  f = agent.call(3, "git", Json::array({dir.str(), {"var", "GIT_EDITOR"}}));
  // The array elements are taken by position, folder first and then the arguments. Which editor
  // git prints depends on the environment, so just the code is compared.
  EXPECT_EQ(f.header.at("data").at("code"), 0) << f.header_text;
  EXPECT_EQ(agent.finish(), 0);
}

TEST(AgentGit, EnvironmentDefaultsAndRequestPairs) {
  FramePipe agent;
  // Git hands an alias that starts with "!" to the shell, so printf shows the environment git
  // itself was given. No repository is involved, which is why "/" will do as the folder.
  const std::vector<std::string> show = {
      "-c", "alias.show-env=!printf '%s|%s|%s' \"$LC_ALL\" \"$GIT_TERMINAL_PROMPT\" \"$EXTRA\"",
      "show-env"};
  Frame f = agent.call(1, "git", {{"cwd", "/"}, {"args", show}});
  EXPECT_EQ(f.body, "C|0|") << f.header_text;
  // The pairs are spelled with Json::array because plain braces around two-string pairs would
  // build an object, which cannot hold EXTRA twice. The expected "POSIX|0|two" shows a pair
  // replacing a default, an untouched default staying, and the later of two equal names winning.
  f = agent.call(
      2, "git",
      {{"cwd", "/"},
       {"args", show},
       {"env", Json::array({Json::array({"LC_ALL", "POSIX"}), Json::array({"EXTRA", "one"}),
                            Json::array({"EXTRA", "two"})})}});
  EXPECT_EQ(f.body, "POSIX|0|two") << f.header_text;
  EXPECT_EQ(agent.finish(), 0);
}

TEST(AgentExec, WorkingFolderExpansion) {
  TempDir dir;
  fs::create_directories(fs::path(test_home()) / "sub");
  fs::create_directories(dir.path() / "sub");
  FramePipe agent;
  Frame f = agent.call(1, "exec", exec_data("~", "pwd", {}));
  EXPECT_EQ(f.body, test_home() + "\n") << f.header_text;
  f = agent.call(2, "exec", exec_data("~/sub", "pwd", {}));
  EXPECT_EQ(f.body, test_home() + "/sub\n") << f.header_text;
  f = agent.call(3, "exec", exec_data("~" + std::string("/") + dir.str(), "pwd", {}));
  EXPECT_EQ(f.body, dir.str() + "\n") << f.header_text;  // "~//abs" is the absolute rest
  // "~user" is not expanded.
  f = agent.call(4, "exec", exec_data("~nosuchuser", "pwd", {}));
  // A folder that cannot be entered is reported like a program that cannot start: normal data with
  // code -1 and the system's error text.
  EXPECT_EQ(f.header_text, exit_header(4, -1, "No such file or directory (os error 2)"));
  EXPECT_EQ(agent.finish(), 0);

  // Without HOME, "~/sub" is the relative path "sub".
  FramePipe homeless({.unset = {"HOME"}, .cwd = dir.str()});
  // This agent was started in dir, so "sub" resolves to the dir/sub made at the top. It takes a
  // second agent because HOME is removed for the whole process.
  f = homeless.call(5, "exec", exec_data("~/sub", "pwd", {}));
  EXPECT_EQ(f.body, dir.str() + "/sub\n") << f.header_text;
  EXPECT_EQ(homeless.finish(), 0);
}

TEST(AgentExec, ExitCodesAndStartFailures) {
  TempDir dir;
  FramePipe agent;
  struct Case {
    Json data;
    // -1 covers both a child killed by a signal and one that did not start; the error text tells
    // them apart. A real exit status of 255 must stay 255 and not turn into -1.
    int code;
    // Bytes that are not UTF-8 arrive as U+FFFD, since the text travels inside JSON: 0xFF 'a'
    // becomes EF BF BD 'a'. The expected literal is split so that the 'a' is not read as another
    // hex digit of the escape.
    std::string err;
    // Raw output, not converted. The last case gives its length of 3 because the zero byte would
    // otherwise end the string after one byte.
    std::string body;
  };
  const std::vector<Case> cases = {
      {exec_data("/", "sh", {"-c", "printf out; printf err >&2; exit 3"}), 3, "err", "out"},
      {exec_data("/", "sh", {"-c", "exit 255"}), 255, "", ""},
      {exec_data("/", "sh", {"-c", "printf partial; kill -9 $$"}), -1, "", "partial"},
      {exec_data("/", "no-such-program-here", {}), -1, "No such file or directory (os error 2)",
       ""},
      {exec_data(dir.str() + "/missing", "pwd", {}), -1, "No such file or directory (os error 2)",
       ""},
      {exec_data("/", dir.str(), {}), -1, "Permission denied (os error 13)", ""},
      {exec_data("/", "${SHELL}", {}), -1, "No such file or directory (os error 2)", ""},
      {exec_data("/", "sh", {"-c", "printf '\\377a' >&2; printf '\\377\\000b'"}), 0,
       "\xef\xbf\xbd"
       "a",
       std::string("\xff\0b", 3)},
  };
  // All cases share one agent, so every case after a failed start also shows that serving went on.
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    Frame f = agent.call(++id, "exec", c.data);
    EXPECT_EQ(f.header_text, exit_header(id, c.code, c.err)) << c.data.dump();
    EXPECT_EQ(f.body, c.body) << c.data.dump();
  }
  EXPECT_EQ(agent.finish(), 0);
}

TEST(AgentExec, ShellVariableProgram) {
  FramePipe unset({.unset = {"SHELL"}});
  // With -c and no further argument, $0 is the name the shell was started under, which reveals the
  // fallback program.
  Frame f = unset.call(1, "exec", exec_data("/", "$SHELL", {"-c", "echo $0"}));
  EXPECT_EQ(f.body, "/bin/sh\n") << f.header_text;
  EXPECT_EQ(unset.finish(), 0);

  // echo stands in for the shell: its output proves both that SHELL was looked up in the agent's
  // environment and that the arguments were passed on.
  FramePipe set({.env = {{"SHELL", "/bin/echo"}}});
  f = set.call(1, "exec", exec_data("/", "$SHELL", {"from", "shell"}));
  EXPECT_EQ(f.body, "from shell\n") << f.header_text;
  EXPECT_EQ(set.finish(), 0);
}

TEST(AgentExec, StandardInput) {
  FramePipe agent;
  // Empty body: the null device, not a pipe.
  Frame f = agent.call(1, "exec", exec_data("/", "readlink", {"/proc/self/fd/0"}));
  // /proc/self is readlink itself, so this is the child's own standard input; a pipe would read as
  // "pipe:[...]".
  EXPECT_EQ(f.body, "/dev/null\n") << f.header_text;
  // A body larger than a pipe holds, echoed while it is still being fed.
  std::string big;
  // Numbered lines make the content differ along its length, so a lost or swapped chunk shows up.
  for (int i = 0; big.size() < 3'000'000; ++i) big += std::to_string(i) + "\n";
  // cat stops reading once its output pipe is full, so the agent has to drain the output while it
  // feeds the input; doing one after the other would deadlock.
  f = agent.call(2, "exec", exec_data("/", "cat", {}), big);
  EXPECT_EQ(f.header_text, exit_header(2, 0, ""));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes.
  EXPECT_TRUE(f.body == big) << "body of " << f.body.size() << " bytes";
  // A child that never reads its input still finishes normally.
  f = agent.call(3, "exec", exec_data("/", "sh", {"-c", "exec 0<&-; echo closed"}), big);
  // The shell closes its end of the pipe, so the agent's writes fail; that must not change the
  // reply.
  EXPECT_EQ(f.header_text, exit_header(3, 0, ""));
  EXPECT_EQ(f.body, "closed\n");
  f = agent.call(4, "exec", exec_data("/", "head", {"-c", "3"}), big);
  // The input starts "0\n1\n2", and head leaves after three bytes with the rest unread.
  EXPECT_EQ(f.body, "0\n1");
  EXPECT_EQ(agent.finish(), 0);
}

TEST(AgentExec, NoDescriptorReachesAnotherChild) {
  TempDir dir;
  FramePipe agent;
  // Child 1 stays alive with its input pipe still being fed and its output
  // pipes open in the agent while child 2 lists its descriptors.
  agent.request(1, "exec",
                exec_data(dir.str(), "sh", {"-c", "while [ ! -e go ]; do sleep 0.02; done"}),
                std::string(1'000'000, 'x'));
  // A descriptor inherited from the agent would be listed here as an extra number.
  Frame f = agent.call(2, "exec", exec_data("/", "ls", {"/proc/self/fd"}));
  // 3 is the folder ls itself opened.
  EXPECT_EQ(f.body, "0\n1\n2\n3\n") << f.header_text;
  // Must come before reply(1): child 1 loops until this file exists.
  write_file(dir.path() / "go", "");
  f = agent.reply(1);
  EXPECT_EQ(f.header_text, exit_header(1, 0, ""));
  EXPECT_EQ(agent.finish(), 0);
}

}  // namespace
}  // namespace agent::testing
