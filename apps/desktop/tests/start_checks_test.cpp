// What start-up decides before any window: the arguments answered at once
// (--help, --version), the test hooks they let in, and the data folder it
// must make and write.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvalent/desktop/config.hpp"
#include "corvalent/desktop/startup.hpp"
#include "corvalent/desktop/test_hooks.hpp"
#include "corvalent/testing.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;

// Runs tables of command lines through info_reply, unknown_option and read_test_hooks, and a table
// of folders through prepare_data_folder. The three argument readers get the whole list with the
// program's name first. Variables reach read_test_hooks through a lookup function, so the test
// process's own environment plays no part. Rows stand alone, except that the folder table asks for
// one path twice and needs the first row to have made it.
TEST(StartChecks, HelpAndVersionAreAnsweredAndLaunchesAreNot) {
  // The line break belongs to the expected start, so a version with more text after it on the same
  // line doesn't match.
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
      {{"corvalent-desktop", "--test-hooks=automation", "--help"}, "Usage: corvalent-desktop "},
      {{"corvalent-desktop"}, ""},
      {{"corvalent-desktop", "/work/repo", "file:///work/other"}, ""},
      {{"corvalent-desktop", "--test-hooks=automation"}, ""},
      {{"corvalent-desktop", "--test-hooks", "/work/repo"}, ""},
      // The program's own name is never read as an argument.
      {{"--help"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto reply = startup::info_reply(c.args);
    // These rows end here, since the checks below read the reply and there is none.
    if (c.starts.empty()) {
      EXPECT_FALSE(reply.has_value());
      continue;
    }
    ASSERT_TRUE(reply.has_value());
    // Only the start is compared, so the rest of the help text can be reworded freely, apart from
    // the names looked for below.
    EXPECT_TRUE(reply->starts_with(c.starts)) << *reply;
    if (c.starts.starts_with("Usage")) {
      EXPECT_NE(reply->find("--version"), std::string::npos) << *reply;
      // The one switch the tests' hooks hang on, with the variables it lets in.
      for (const char* named :
           {"--test-hooks[=automation]", "CORVALENT_BENCH_MARKS", "CORVALENT_BENCH_EXTENSIONS",
            "CORVALENT_MENU_STATE", "CORVALENT_TEST_DIALOG_LOG", "WebKitWebDriver"}) {
        EXPECT_NE(reply->find(named), std::string::npos) << named << " in " << *reply;
      }
    }
  }
}

// The first unknown option in the list is the one named: for --bogus-flag followed by -x the
// answer is --bogus-flag.
TEST(StartChecks, AnOptionTheProgramDoesntTakeIsNamed) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> unknown;
  };
  // A lone dash counts as an option, and case matters: -V is taken and -v is not. The hooks'
  // switch is matched whole, so --test-hooks= with nothing after it is unknown although
  // --test-hooks is not.
  const std::vector<Case> cases = {
      {{"corvalent-desktop", "/work/repo", "--bogus-flag", "-x"}, "--bogus-flag"},
      {{"corvalent-desktop", "-v"}, "-v"},
      {{"corvalent-desktop", "-"}, "-"},
      {{"corvalent-desktop", "--test-hooks=automation", "/work/repo", "file:///work/other"},
       std::nullopt},
      {{"corvalent-desktop", "/work/repo", "--test-hooks"}, std::nullopt},
      // The driver's switch is a form of the hooks' switch, not one of its own.
      {{"corvalent-desktop", "--automation"}, "--automation"},
      {{"corvalent-desktop", "--test-hooks=marks"}, "--test-hooks=marks"},
      {{"corvalent-desktop", "--test-hooks="}, "--test-hooks="},
      {{"corvalent-desktop", "--help", "-h", "--version", "-V"}, std::nullopt},
      {{"--bogus-flag"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing the optionals checks both whether an option was found and which one.
    EXPECT_EQ(startup::unknown_option(c.args), c.unknown) << ::testing::PrintToString(c.args);
  }
}

TEST(StartChecks, TestHooksAreReadOnlyUnderTheirSwitch) {
  // The marks variable is empty here and still turns marks on: being set is enough. The other
  // three carry a name that is passed on as it stands.
  const std::map<std::string, std::string> all = {
      {"CORVALENT_BENCH_MARKS", ""},
      {"CORVALENT_BENCH_EXTENSIONS", "/work/extensions"},
      {"CORVALENT_MENU_STATE", "/work/menus"},
      {"CORVALENT_TEST_DIALOG_LOG", "/work/dialog.log"},
  };
  // The marks variable is left out, because set to an empty value it would turn marks on and the
  // expected result would no longer be the default one.
  const std::map<std::string, std::string> empty_names = {
      {"CORVALENT_BENCH_EXTENSIONS", ""},
      {"CORVALENT_MENU_STATE", ""},
      {"CORVALENT_TEST_DIALOG_LOG", ""},
  };
  const startup::TestHooks every{.automation = false,
                                 .marks = true,
                                 .extensions = "/work/extensions",
                                 .menu_state = "/work/menus",
                                 .dialog_log = "/work/dialog.log"};
  // The =automation form reads the same variables as the plain switch and differs in this one
  // field.
  startup::TestHooks driven = every;
  driven.automation = true;
  struct Case {
    std::vector<std::string> args;
    // Null means that no variable is set at all, which is a different case from variables set to
    // empty names.
    const std::map<std::string, std::string>* env;
    startup::TestHooks want;
  };
  const std::vector<Case> cases = {
      // Without the switch the variables do nothing.
      {{"corvalent-desktop"}, &all, {}},
      {{"corvalent-desktop", "/work/repo"}, &all, {}},
      {{"corvalent-desktop", "--automation"}, &all, {}},
      {{"corvalent-desktop", "--test-hooks=marks"}, &all, {}},
      // Not even as the program's own name.
      {{"--test-hooks"}, &all, {}},
      {{"corvalent-desktop", "--test-hooks", "/work/repo"}, &all, every},
      {{"corvalent-desktop", "/work/repo", "--test-hooks=automation"}, &all, driven},
      {{"corvalent-desktop", "--test-hooks", "--test-hooks=automation"}, &all, driven},
      // The switch alone asks for nothing; an empty name names nothing.
      {{"corvalent-desktop", "--test-hooks"}, nullptr, {}},
      {{"corvalent-desktop", "--test-hooks"}, &empty_names, {}},
      {{"corvalent-desktop", "--test-hooks=automation"}, nullptr, {.automation = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Answers as getenv does: null for a name that isn't set, otherwise a C string. The pointer
    // leads into a map that lives until the test ends, so it stays valid during and after the
    // call.
    const auto got = startup::read_test_hooks(c.args, [&](const char* name) -> const char* {
      if (c.env == nullptr) return nullptr;
      auto it = c.env->find(name);
      return it != c.env->end() ? it->second.c_str() : nullptr;
    });
    // The fields are compared one by one, so a failure shows which hook was read wrongly.
    EXPECT_EQ(got.automation, c.want.automation);
    EXPECT_EQ(got.marks, c.want.marks);
    EXPECT_EQ(got.extensions, c.want.extensions);
    EXPECT_EQ(got.menu_state, c.want.menu_state);
    EXPECT_EQ(got.dialog_log, c.want.dialog_log);
  }
}

TEST(StartChecks, TheDataFolderIsMadeOrTheReasonNamesIt) {
  testing::TempDir tmp;
  // A regular file stops a folder from being made at its path or below it, whatever rights the
  // test runs with. Taking write permission away would not stop root.
  const fs::path blocker = tmp.path() / "blocker";
  std::ofstream(blocker) << "a file where a folder should be\n";
  struct Case {
    std::string folder;
    std::string error;  // empty: usable
  };
  // The first row needs three levels made at once: fresh, share and app. The second finds them
  // there and must succeed all the same.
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
    // The message must hold the whole path that was asked for. For blocker/share/app that is the
    // full path, not just the part that is in the way.
    EXPECT_NE(r.error().message().find(c.folder), std::string::npos) << r.error().message();
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
  }
}

}  // namespace
}  // namespace corvalent
