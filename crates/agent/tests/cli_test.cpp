// ctest-label: unit
// The agent's command line, run as the built program.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame_pipe.hpp"

namespace agent::testing {
namespace {

struct CliCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// The first word must match exactly: other case, a longer word, an empty word or no word at all
// gives the usage text on stderr and status 2. In {"help", "serve"} the later "serve" doesn't
// rescue the wrong first word.
TEST(AgentCli, FirstWordDecidesAndTheRestIsIgnored) {
  const std::string usage = "usage: vand-agent serve | --version\n";
  const std::string version = std::string("vand-agent ") + VAND_AGENT_VERSION + "\n";
  const std::vector<CliCase> cases = {
      {{}, 2, "", usage},
      {{"SERVE"}, 2, "", usage},
      {{"serve-now"}, 2, "", usage},
      {{"servex"}, 2, "", usage},
      {{"-v"}, 2, "", usage},
      {{"--Version"}, 2, "", usage},
      {{"--version2"}, 2, "", usage},
      {{""}, 2, "", usage},
      {{"help", "serve"}, 2, "", usage},
      {{"--version"}, 0, version, ""},
      {{"-V"}, 0, version, ""},
      {{"--version", "serve", "more"}, 0, version, ""},
  };
  for (const auto& c : cases) {
    std::string label;
    // Brackets make an empty argument visible as [] in a failure message, while no arguments leave
    // the label empty.
    for (const auto& a : c.args) label += "[" + a + "] ";
    FramePipe agent({.args = c.args});
    EXPECT_EQ(agent.finish(), c.status) << label;
    EXPECT_EQ(agent.rest_out(), c.out) << label;
    EXPECT_EQ(agent.rest_err(), c.err) << label;
  }
}

// The later "--version" must not print anything: once the hello reply has been read, stdout holds
// nothing more, since stray text there would break the framing.
TEST(AgentCli, ServeWithMoreWordsServes) {
  FramePipe agent({.args = {"serve", "--version", "x"}});
  Frame f = agent.call(1, "hello");
  EXPECT_EQ(f.header.at("data").at("version"), VAND_AGENT_VERSION);
  EXPECT_EQ(agent.finish(), 0);
  EXPECT_EQ(agent.rest_out(), "");
  EXPECT_EQ(agent.rest_err(), "");
}

// Running the copy, not just checking its name, shows that it is a working program of the same
// version.
TEST(AgentCli, BuildIsCopiedUnderItsSystemAndProcessorName) {
  std::filesystem::path copy = VAND_AGENT_COPY;
  EXPECT_EQ(copy.filename().string(),
            std::string("vand-agent-") + VAND_AGENT_OS + "-" + VAND_AGENT_ARCH);
  EXPECT_EQ(copy.parent_path().filename().string(), "agents");
  std::string out = sh(copy.parent_path(), {copy.string(), "--version"});
  EXPECT_EQ(out, std::string("vand-agent ") + VAND_AGENT_VERSION + "\n");
}

}  // namespace
}  // namespace agent::testing
