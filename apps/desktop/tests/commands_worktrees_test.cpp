// ctest-label: git
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "calls.hpp"
#include "raw_db.hpp"
#include "repo_commands.hpp"

namespace corvalent {
namespace {

using commands::Json;
using testing::call;
using testing::TestRepo;

// Runs the worktree, submodule and LFS commands against a real repository and checks the replies,
// the folders on disk and the events the handle recorded. Each test begins with one commit. The
// add helper creates a worktree on a new branch and chooses whether the recipe runs. Recipe
// progress is reported through events, not in the reply, so a test that runs one waits for the
// expected number before setup_events parses them.
class Worktrees : public testing::RepoCommands {
 protected:
  void SetUp() override {
    RepoCommands::SetUp();
    r_.commit("base", {{"a.txt", "a\n"}});
  }

  // Gives neither a path nor a start point, so the command settles both itself; tests must take
  // the folder from the reply's path.
  Json add(const std::string& branch, bool recipe) {
    return ok(
        "add_worktree",
        Json{{"opts",
              {{"source", {{"kind", "newBranch"}, {"name", branch}}}, {"runRecipe", recipe}}}});
  }
  // Checks the name and window of each recorded event while parsing it, so an event of another
  // kind fails the test.
  std::vector<Json> setup_events() {
    std::vector<Json> out;
    for (const auto& e : app_->events()) {
      EXPECT_EQ(e.name, "worktree-setup");
      EXPECT_EQ(e.window, "*");
      out.push_back(Json::parse(e.payload));
    }
    return out;
  }
};

TEST_F(Worktrees, SettingsDefaultsAndRoundTrip) {
  // Compares the reply's text, which pins the order of the keys as well as the default values.
  EXPECT_EQ(
      run("worktree_settings", Json::object()).json,
      R"({"pathPattern":"../<repo>.worktrees/<branch>","recipe":{"copy":[],"symlink":[],"run":[]}})");

  Json full = {{"pathPattern", "../wt/<branch>"},
               {"recipe",
                {{"copy", Json::array({".env"})},
                 {"symlink", Json::array({"node_modules"})},
                 {"run", Json::array({"true"})}}}};
  EXPECT_EQ(ok("set_worktree_settings", Json{{"settings", full}}), nullptr);
  EXPECT_EQ(ok("worktree_settings"), full);
  // The slash in feature/x becomes a dash, so the branch gets a single folder, and the leading
  // ".." is resolved from the repository: the result is wt/feature-x beside it.
  EXPECT_EQ(ok("worktree_path_for", Json{{"branch", "feature/x"}}).get<std::string>(),
            (r_.path().parent_path() / "wt" / "feature-x").string());

  // Missing members read as their defaults and are stored so.
  EXPECT_EQ(ok("set_worktree_settings", Json{{"settings", Json::object()}}), nullptr);
  EXPECT_EQ(ok("worktree_settings")["pathPattern"], "../<repo>.worktrees/<branch>");
  EXPECT_EQ(ok("worktree_settings")["recipe"]["copy"], Json::array());

  auto bad = run("set_worktree_settings", Json{{"settings", {{"pathPattern", 3}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.is_string()) << bad.json;
}

TEST_F(Worktrees, AddListRemoveAndPrune) {
  auto repo = state_->repo(r_.str());
  ASSERT_TRUE(repo.has_value());
  // Holding the old history keeps its address from being reused, so the pointer comparison after
  // the add can show that the state now has a different history object.
  auto before = *state_->log(*repo, r_.str());
  auto wt = add("feature", false);
  EXPECT_EQ(wt["branch"], "feature");
  EXPECT_EQ(wt["isMain"], false);
  const std::string path = wt["path"];
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_NE(state_->log(*repo, r_.str())->get(), before.get());
  EXPECT_TRUE(setup_events().empty());

  // Adding the same branch again is git's refusal, passed on.
  auto again = error(
      "add_worktree",
      Json{{"opts",
            {{"source", {{"kind", "branch"}, {"branch", "feature"}}}, {"runRecipe", false}}}});
  EXPECT_TRUE(again.is_object()) << again;

  // Leaves one untracked file in the main worktree, so its change count is nonzero whenever
  // changes are counted.
  r_.write("dirty.txt", "x\n");
  struct Case {
    std::optional<Json> detail;  // none: the key is left out
    bool counted;
  };
  // Leaving detail out, null and true all count changes; only false skips the counting and reports
  // 0.
  for (const auto& c : {Case{std::nullopt, true}, Case{Json(nullptr), true}, Case{Json(true), true},
                        Case{Json(false), false}}) {
    Json args = Json::object();
    if (c.detail) args["detail"] = *c.detail;
    auto list = ok("worktrees", args);
    ASSERT_EQ(list.size(), 2u) << list;
    EXPECT_EQ(list[0]["isMain"], true);
    EXPECT_EQ(list[0]["changes"] != 0, c.counted) << args << list;
  }

  // `force` is required.
  auto no_force = run("remove_worktree", Json{{"path", path}});
  EXPECT_FALSE(no_force.ok);
  EXPECT_TRUE(no_force.value.is_string()) << no_force.json;
  EXPECT_TRUE(std::filesystem::exists(path));

  TestRepo other;
  // Another repository's folder is not a worktree of this one, and removing it is refused.
  EXPECT_TRUE(error("remove_worktree", Json{{"path", other.str()}, {"force", false}}).is_object());
  EXPECT_EQ(ok("remove_worktree", Json{{"path", path}, {"force", false}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ok("worktrees", Json{{"detail", false}}).size(), 1u);

  auto second = add("second", false);
  // The second worktree's folder has not been deleted beforehand; naming its path is enough to
  // take it off the list, which leaves the main one.
  EXPECT_EQ(ok("prune_worktrees", Json{{"paths", Json::array({second["path"]})}}), nullptr);
  EXPECT_EQ(ok("worktrees", Json{{"detail", false}}).size(), 1u);
}

TEST_F(Worktrees, SetupEventsFollowTheRecipe) {
  // Recipe commands run in the login shell named by SHELL; CI may leave it unset.
  ::setenv("SHELL", "/bin/sh", 1);
  ok("set_worktree_settings",
     Json{{"settings", {{"recipe", {{"run", Json::array({"echo one", "echo two"})}}}}}});
  auto wt = add("with-recipe", true);
  // Two commands give a "running" and an "ok" event each, and the closing "Done" makes five.
  ASSERT_TRUE(app_->wait_for(5)) << app_->count();
  auto events = setup_events();
  ASSERT_EQ(events.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"echo one", "running"}, {"echo one", "ok"}, {"echo two", "running"}, {"echo two", "ok"}};
  // The order is fixed: the second command reports "running" only after the first has reported
  // "ok".
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(events[i]["worktree"], wt["path"]);
    EXPECT_EQ(events[i]["step"], steps[i].first) << events[i];
    EXPECT_EQ(events[i]["status"], steps[i].second) << events[i];
    EXPECT_EQ(events[i]["done"], false);
  }
  // The newline that echo prints is not part of the reported output.
  EXPECT_EQ(events[3]["output"], "two");
  EXPECT_EQ(events[4]["step"], "Done");
  EXPECT_EQ(events[4]["done"], true);

  // An empty recipe still ends with its one "Done".
  app_->clear();
  // Empty settings put back the default recipe, which has no commands, so the next add has nothing
  // to run.
  ok("set_worktree_settings", Json{{"settings", Json::object()}});
  add("plain", true);
  ASSERT_TRUE(app_->wait_for(1));
  // Time for a stray second event to arrive.
  std::this_thread::sleep_for(testing::scaled(std::chrono::milliseconds(200)));
  events = setup_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["step"], "Done");
}

TEST_F(Worktrees, DiskUsageOfAnyFolder) {
  testing::TempDir plain;
  std::ofstream(plain.path() / "f") << std::string(20000, 'x');
  // Calls the command with a path alone, for a folder that belongs to no repository.
  auto out = call(app_, "worktree_disk_usage", Json{{"path", plain.str()}});
  ASSERT_TRUE(out.ok) << out.json;
  // A lower bound only, since disk usage can exceed the file's 20000 bytes, for instance by whole
  // blocks.
  EXPECT_GE(out.value.get<std::uint64_t>(), 20000u);
  EXPECT_FALSE(call(app_, "worktree_disk_usage", Json{{"path", plain.str() + "/missing"}}).ok);
}

TEST_F(Worktrees, SubmodulesAndLfs) {
  EXPECT_EQ(ok("submodules"), Json::array());
  TestRepo sub;
  sub.commit("sub", {{"s.txt", "s\n"}});
  // Git by default refuses to clone a submodule from a local path. The setting is global because
  // the clone is made by a separate git process that does not read this repository's
  // configuration.
  r_.git({"config", "--global", "protocol.file.allow", "always"});
  r_.git({"submodule", "add", "-q", sub.str(), "mod"});
  r_.git({"commit", "-q", "-m", "add mod"});
  // Empties the submodule's folder but keeps its entry in .gitmodules, so it is still listed, as
  // "uninitialized".
  r_.git({"submodule", "deinit", "-q", "-f", "mod"});
  auto list = ok("submodules");
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0]["path"], "mod");
  EXPECT_EQ(list[0]["state"], "uninitialized");

  // With null the paths key is left out and the update covers the submodule without naming it; the
  // second round names it. Each round deinitializes first, so that the file read afterwards comes
  // from that round's update.
  for (const Json& paths : {Json(nullptr), Json::array({"mod"})}) {
    r_.git({"submodule", "deinit", "-q", "-f", "mod"});
    Json args = Json::object();
    if (!paths.is_null()) args["paths"] = paths;
    EXPECT_EQ(ok("submodule_update", args), nullptr);
    EXPECT_EQ(r_.read("mod/s.txt"), "s\n") << paths;
  }
  EXPECT_TRUE(error("submodule_update", Json{{"paths", Json::array({"nope"})}}).is_object());

  auto lfs = ok("lfs_info");
  EXPECT_EQ(lfs["used"], false);
  EXPECT_EQ(lfs["files"], 0);
  // Pulling in a repository that does not use LFS succeeds and does nothing that counts as an
  // error.
  EXPECT_EQ(ok("lfs_pull"), nullptr);

  testing::TempDir plain;
  auto out = call(app_, "submodules", Json{{"repo", plain.str()}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value["code"], "notARepo") << out.json;
}

}  // namespace
}  // namespace corvalent
