// What start-up decides before any window: the arguments answered at once
// (--help, --version) and the data folder it must make and write.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "corvalent/desktop/config.hpp"
#include "corvalent/desktop/startup.hpp"
#include "corvalent/testing.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;

TEST(StartChecks, HelpAndVersionAreAnsweredAndLaunchesAreNot) {
  const std::string version =
      std::string(config::kProgramName) + " " + std::string(config::kVersion) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string starts;  // empty: a launch, no reply
  };
  const std::vector<Case> cases = {
      {{"corvalent-desktop", "--version"}, version},
      {{"corvalent-desktop", "/work/repo", "--version"}, version},
      {{"corvalent-desktop", "-V"}, version},
      {{"corvalent-desktop", "--help"}, "Usage: corvalent-desktop "},
      {{"corvalent-desktop", "-h"}, "Usage: corvalent-desktop "},
      {{"corvalent-desktop", "--automation", "--help"}, "Usage: corvalent-desktop "},
      {{"corvalent-desktop"}, ""},
      {{"corvalent-desktop", "/work/repo", "file:///work/other"}, ""},
      {{"corvalent-desktop", "--automation"}, ""},
      // The program's own name is never read as an argument.
      {{"--help"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto reply = startup::info_reply(c.args);
    if (c.starts.empty()) {
      EXPECT_FALSE(reply.has_value());
      continue;
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with(c.starts)) << *reply;
    if (c.starts.starts_with("Usage")) {
      EXPECT_NE(reply->find("--version"), std::string::npos) << *reply;
    }
  }
}

TEST(StartChecks, AnOptionTheProgramDoesntTakeIsNamed) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> unknown;
  };
  const std::vector<Case> cases = {
      {{"corvalent-desktop", "/work/repo", "--bogus-flag", "-x"}, "--bogus-flag"},
      {{"corvalent-desktop", "-v"}, "-v"},
      {{"corvalent-desktop", "-"}, "-"},
      {{"corvalent-desktop", "--automation", "/work/repo", "file:///work/other"}, std::nullopt},
      {{"corvalent-desktop", "--help", "-h", "--version", "-V"}, std::nullopt},
      {{"--bogus-flag"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup::unknown_option(c.args), c.unknown) << ::testing::PrintToString(c.args);
  }
}

TEST(StartChecks, TheDataFolderIsMadeOrTheReasonNamesIt) {
  testing::TempDir tmp;
  const fs::path blocker = tmp.path() / "blocker";
  std::ofstream(blocker) << "a file where a folder should be\n";
  struct Case {
    std::string folder;
    std::string error;  // empty: usable
  };
  const std::vector<Case> cases = {
      {(tmp.path() / "fresh/share/app").string(), ""},
      {(tmp.path() / "fresh/share/app").string(), ""},  // already there
      {(blocker / "share/app").string(), "can't be made"},
      {blocker.string(), "can't be made"},
      // There, but no file can be made in it (even by root).
      {"/proc/self", "can't be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto r = startup::prepare_data_folder(c.folder);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_TRUE(fs::is_directory(c.folder));
      // The write check leaves nothing behind.
      EXPECT_TRUE(fs::is_empty(c.folder));
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find(c.folder), std::string::npos) << r.error().message();
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
  }
}

}  // namespace
}  // namespace corvalent
