// ctest-label: git
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "calls.hpp"
#include "corvalent/testing.hpp"
#include "repo_commands.hpp"

namespace corvalent {
namespace {

using commands::Json;
using testing::call;

// Checks the undo journal and the identity command against a real repository with one commit. An
// action run through a command adds an entry, which undo_list shows and undo uses up by its id. As
// in the tag tests, rows() counts the cached history, so a commit made directly with git stays
// unseen until a command drops the cache.
class Undo : public testing::RepoCommands {
 protected:
  void SetUp() override {
    RepoCommands::SetUp();
    r_.commit("one", {{"a.txt", "a\n"}});
  }

  std::size_t rows() { return ok("log_page", Json{{"offset", 0}, {"limit", 50}})["rows"].size(); }
  std::string branches() { return r_.git({"branch", "--format=%(refname:short)"}); }
};

TEST_F(Undo, UndoTakesBackARecordedActionOnce) {
  EXPECT_EQ(ok("undo_list"), Json::array());
  // Made with git directly, so the delete is the only action in the journal.
  r_.git({"branch", "side"});
  auto deleted = ok("delete_branch", Json{{"name", "side"}});
  auto journal = ok("undo_list");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], deleted);
  EXPECT_EQ(journal[0]["label"], "Delete branch side");
  EXPECT_TRUE(journal[0]["time"].is_number_integer());
  // Copied now, because the undo below empties the journal and the id is needed once more after
  // that.
  const Json id = journal[0]["id"];

  const Json gone = {{"code", "invalid"}, {"message", "That action can no longer be undone."}};
  EXPECT_EQ(rows(), 1u);
  r_.commit("outside");
  // An id that isn't in the journal changes nothing: the count stays at 1 although there are two
  // commits.
  EXPECT_EQ(error("undo", Json{{"id", "0"}}), gone);
  EXPECT_EQ(rows(), 1u);

  EXPECT_EQ(ok("undo", Json{{"id", id}}), nullptr);
  EXPECT_EQ(branches(), "main\nside\n");
  EXPECT_EQ(rows(), 2u);
  EXPECT_EQ(ok("undo_list"), Json::array());

  r_.commit("outside again");
  // A used id gets the same answer as an unknown one, and the third commit stays hidden because
  // the cache is kept.
  EXPECT_EQ(error("undo", Json{{"id", id}}), gone);
  EXPECT_EQ(rows(), 2u);
}

TEST_F(Undo, AJournalThatCannotBeReadIsListedEmptyAndKeptWhileDeletesGoAhead) {
  const auto file = r_.path() / ".git" / "corvalent" / "undo.json";
  std::filesystem::create_directories(file.parent_path());
  // Text that isn't valid JSON stands in the journal's place before any command runs.
  testing::write_file(file, "{ not json");
  r_.git({"branch", "side"});
  // The branch is deleted even though its undo entry cannot be recorded.
  EXPECT_EQ(ok("delete_branch", Json{{"name", "side"}}), nullptr);
  EXPECT_EQ(branches(), "main\n");
  // A deleted tag without its entry replies null in place of the entry.
  r_.git({"tag", "v1"});
  EXPECT_EQ(ok("delete_tag", Json{{"name", "v1"}}), nullptr);
  EXPECT_EQ(r_.git({"tag", "--list"}), "");
  EXPECT_EQ(ok("undo_list"), Json::array());
  // The content is unchanged, so neither the two deletes nor the listing replaced a journal they
  // couldn't read.
  EXPECT_EQ(testing::read_file(file), "{ not json");
}

TEST_F(Undo, IdentityReportsTheEffectiveValuesOrNull) {
  // The test home's global configuration sets a name and an e-mail address.
  EXPECT_EQ(ok("identity"),
            (Json{{"name", "Test User"}, {"email", "user@example.com"}, {"signingKey", nullptr}}));

  // Hides the global configuration from git, so that just the repository's own settings count from
  // here on.
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  EXPECT_EQ(ok("identity"), (Json{{"name", nullptr}, {"email", nullptr}, {"signingKey", nullptr}}));
  r_.git({"config", "user.name", "Ada"});
  // A value set to nothing is reported as null, the same as one never set.
  r_.git({"config", "user.email", ""});
  r_.git({"config", "user.signingkey", "ABC123"});
  EXPECT_EQ(ok("identity"), (Json{{"name", "Ada"}, {"email", nullptr}, {"signingKey", "ABC123"}}));
  // The variable belongs to the whole process, so it would otherwise reach tests that run later.
  unsetenv("GIT_CONFIG_GLOBAL");

  // A path that doesn't exist is "invalid", while an existing folder without a repository gives
  // "notARepo" in the operations tests.
  auto missing = call(app_, "identity", Json{{"repo", (r_.path() / "nope").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["code"], "invalid");
}

}  // namespace
}  // namespace corvalent
