// ctest-label: git
#include <gtest/gtest.h>

#include <filesystem>

#include "calls.hpp"

namespace corvalent {
namespace {

using commands::Json;
using testing::call;
using testing::MemoryHandle;
using testing::TestDb;
using testing::TestRepo;

// Sends the workspace, tag and identity commands to an in-memory application handle and checks the
// replies, the windows that are open and what lands in the repository's git configuration. Every
// test starts with a fresh store and a repository of one commit. The ok and error helpers require
// success or failure and return the reply's value, so a test is a chain of commands over shared
// state. New records go in with an empty id, and later calls must use the id from the reply.
class WorkspaceCommands : public ::testing::Test {
 protected:
  // The state has to be in the handle before a test makes its first call. root_ keeps the path as
  // repo::open reports it, which may be spelled differently from r_.str(); tests use it where a
  // stored path has to match the repository.
  void SetUp() override {
    testing::isolate_git();
    state_ = db_.state();
    app_ = std::make_shared<MemoryHandle>();
    app_->set_state(state_);
    r_.commit("one", {{"sub/a.txt", "a\n"}});
    root_ = repo::open(r_.str())->path;
  }
  // Takes the state out of the handle while db_ still exists. The members are then destroyed in
  // reverse order, app_ and state_ before db_.
  void TearDown() override { app_->set_state(nullptr); }

  // A failed expectation here does not stop the test, so the caller goes on with whatever value
  // came back. The window argument names the window the call comes from, which matters to
  // current_workspace.
  Json ok(const std::string& name, Json args = Json::object(), const std::string& window = "main") {
    auto out = call(app_, name, std::move(args), window);
    EXPECT_TRUE(out.handled && out.ok) << name << ": " << out.json;
    return out.value;
  }
  // Requires handled as well as a failure, so a misspelt command name cannot pass for the refusal
  // a test expects.
  Json error(const std::string& name, Json args = Json::object()) {
    auto out = call(app_, name, std::move(args));
    EXPECT_TRUE(out.handled && !out.ok) << name << ": " << out.json;
    return out.value;
  }
  // Compared as a whole object, so an extra key in the reply fails the test too.
  static Json invalid(const std::string& message) {
    return {{"code", "invalid"}, {"message", message}};
  }
  // Reads only the repository's own configuration, so a global identity cannot satisfy a check.
  // Git's closing newline stays in the result, hence expected values such as "Pin\n".
  std::string git_config(const std::string& key) { return r_.git({"config", "--local", key}); }
  Json save_workspace(Json w) { return ok("save_workspace", Json{{"workspace", std::move(w)}}); }
  Json save_identity(Json i) { return ok("save_identity", Json{{"identity", std::move(i)}}); }
  static Json workspace(const std::string& name, Json repos, Json identity = nullptr) {
    return {{"id", ""},
            {"name", name},
            {"accent", "blue"},
            {"identityId", identity},
            {"rules", Json::array()},
            {"repos", repos}};
  }

  TestDb db_;
  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<MemoryHandle> app_;
  TestRepo r_;
  std::string root_;
};

TEST_F(WorkspaceCommands, TagsBelongToTheWorkTree) {
  EXPECT_EQ(ok("repo_tags", Json{{"repo", r_.str()}}), Json::array());
  // Set through a subfolder and read through the root, the tags are the same. The four inputs " b
  // ", "a", "", "b" end as a, b: trimmed, without the empty one, the duplicate merged, in sorted
  // order.
  EXPECT_EQ(ok("set_repo_tags", Json{{"repo", r_.str() + "/sub"}, {"tags", {" b ", "a", "", "b"}}}),
            nullptr);
  EXPECT_EQ(ok("repo_tags", Json{{"repo", root_}}), Json({"a", "b"}));

  testing::TempDir plain;
  auto not_repo = error("repo_tags", Json{{"repo", plain.str()}});
  EXPECT_EQ(not_repo["code"], "notARepo");
  EXPECT_EQ(error("set_repo_tags", Json{{"repo", plain.str()}, {"tags", {"x"}}})["code"],
            "notARepo");
}

TEST_F(WorkspaceCommands, SavedRecordsComeBackAsTheStoreKeepsThem) {
  auto w = save_workspace(workspace("Work", Json::array()));
  ASSERT_TRUE(w["id"].is_string());
  EXPECT_FALSE(w["id"].get<std::string>().empty());
  w["name"] = "Work 2";
  // Saving with an id that exists replaces that record; the list below still holds one workspace,
  // under its new name.
  EXPECT_EQ(save_workspace(w), w);
  EXPECT_EQ(ok("workspaces"), Json::array({w}));
  auto nameless = error("save_workspace", Json{{"workspace", workspace("  ", Json::array())}});
  EXPECT_EQ(nameless["code"], "invalid");

  auto id = save_identity({{"id", ""}, {"label", ""}, {"name", "Ada"}, {"email", "ada@x.example"}});
  // An empty label is filled from the email.
  EXPECT_EQ(id["label"], "ada@x.example");
  EXPECT_FALSE(id["id"].get<std::string>().empty());
  id["name"] = "Ada L";
  EXPECT_EQ(save_identity(id), id);
  EXPECT_EQ(ok("identities"), Json::array({id}));
  EXPECT_EQ(ok("delete_identity", Json{{"id", id["id"]}}), nullptr);
  EXPECT_EQ(ok("identities"), Json::array());
  // Deleting an id that was never stored succeeds, so a repeated delete is no error.
  EXPECT_EQ(ok("delete_identity", Json{{"id", "nobody"}}), nullptr);

  // An argument of the wrong type is answered with plain text, not with an object that has a code.
  auto bad = call(app_, "save_identity", Json{{"identity", "x"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with(
      "invalid args `identity` for command `save_identity`: "))
      << bad.json;
}

TEST_F(WorkspaceCommands, WorkspaceWindowsOpenOnceAndCloseOnDelete) {
  EXPECT_EQ(error("open_workspace", Json{{"id", "gone"}}),
            invalid("That workspace no longer exists."));
  EXPECT_TRUE(app_->windows().empty());

  auto empty = save_workspace(workspace("Empty", Json::array()));
  // Only the first of the two repositories goes into the window's query, with the space in "My
  // Repo" written as %20. A workspace without repositories opens with an empty query.
  auto listed = save_workspace(workspace("Listed", {"/tmp/My Repo", "/tmp/other"}));
  const std::string empty_label = "ws-" + empty["id"].get<std::string>();
  const std::string listed_label = "ws-" + listed["id"].get<std::string>();
  EXPECT_EQ(ok("open_workspace", Json{{"id", empty["id"]}}), nullptr);
  EXPECT_EQ(ok("open_workspace", Json{{"id", listed["id"]}}), nullptr);
  // A second open only brings the window forward: its page stays.
  listed["repos"] = {"/tmp/changed"};
  // Saved before the second open, so a reloaded page would show /tmp/changed in its query; the
  // window map below still has the first address.
  save_workspace(listed);
  EXPECT_EQ(ok("open_workspace", Json{{"id", listed["id"]}}), nullptr);
  EXPECT_EQ(app_->windows(), (std::map<std::string, std::string>{
                                 {empty_label, ""}, {listed_label, "?repo=/tmp/My%20Repo"}}));

  // The window the call comes from decides the current workspace.
  EXPECT_EQ(ok("current_workspace", Json::object(), listed_label), listed);
  // None of these labels leads to a stored workspace: some lack the "ws-" prefix in that exact
  // case, one has nothing after it, and one carries an unknown id. The answer is null, not a
  // failure.
  for (const char* window : {"main", "repo-ea1dd11f", "ws", "ws-", "WS-x", "ws-gone"}) {
    EXPECT_EQ(ok("current_workspace", Json::object(), window), nullptr) << window;
  }

  EXPECT_EQ(ok("delete_workspace", Json{{"id", listed["id"]}}), nullptr);
  EXPECT_EQ(app_->windows(), (std::map<std::string, std::string>{{empty_label, ""}}));
  EXPECT_EQ(ok("current_workspace", Json::object(), listed_label), nullptr);
  EXPECT_EQ(ok("workspaces"), Json::array({empty}));
  EXPECT_EQ(ok("delete_workspace", Json{{"id", "never-saved"}}), nullptr);

  // The window system's refusal is the command's failure; an open window
  // is still brought forward.
  app_->refuse_windows("no display");
  auto closed = save_workspace(workspace("Closed", Json::array()));
  EXPECT_EQ(error("open_workspace", Json{{"id", closed["id"]}}), invalid("no display"));
  EXPECT_EQ(ok("open_workspace", Json{{"id", empty["id"]}}), nullptr);
}

TEST_F(WorkspaceCommands, WorkspaceForFindsTheClaimingWorkspace) {
  EXPECT_EQ(ok("workspace_for", Json{{"repo", r_.str()}}), nullptr);
  auto w = save_workspace(workspace("Mine", {root_}));
  // The workspace lists the root, yet asking from a subfolder finds it, because the repository is
  // resolved first.
  EXPECT_EQ(ok("workspace_for", Json{{"repo", r_.str() + "/sub"}}), w);
  testing::TempDir plain;
  EXPECT_EQ(error("workspace_for", Json{{"repo", plain.str()}})["code"], "notARepo");
}

TEST_F(WorkspaceCommands, IdentityPinsWriteTheExpectedIdentityIntoGit) {
  r_.git({"config", "user.name", "Local"});
  r_.git({"config", "user.email", "local@x.example"});
  auto check = ok("identity_check", Json{{"repo", r_.str()}});
  EXPECT_EQ(check["expected"], nullptr);
  EXPECT_EQ(check["source"], nullptr);
  EXPECT_EQ(check["mismatch"], false);

  auto pinned =
      save_identity({{"id", ""}, {"label", "P"}, {"name", "Pin"}, {"email", "p@x.example"}});
  auto team =
      save_identity({{"id", ""}, {"label", "T"}, {"name", "Team"}, {"email", "t@x.example"}});
  auto gone =
      save_identity({{"id", ""}, {"label", "G"}, {"name", "Gone"}, {"email", "g@x.example"}});
  // Deleted at once, so its id has the form of a real one but no longer leads to a record.
  ok("delete_identity", Json{{"id", gone["id"]}});

  // Clearing a pin where no workspace has an identity leaves Git alone.
  EXPECT_EQ(ok("set_repo_identity", Json{{"repo", r_.str()}}), nullptr);
  EXPECT_EQ(git_config("user.email"), "local@x.example\n");

  EXPECT_EQ(
      ok("set_repo_identity", Json{{"repo", r_.str() + "/sub"}, {"identityId", pinned["id"]}}),
      nullptr);
  EXPECT_EQ(git_config("user.name"), "Pin\n");
  EXPECT_EQ(git_config("user.email"), "p@x.example\n");
  check = ok("identity_check", Json{{"repo", root_}});
  // "repo" as the source means the pin decides; further down, "workspace" means the identity came
  // from the workspace that lists the repository.
  EXPECT_EQ(check["expected"], pinned);
  EXPECT_EQ(check["source"], "repo");
  EXPECT_EQ(check["mismatch"], false);

  // A deleted identity is refused and the pin stays.
  EXPECT_EQ(error("set_repo_identity", Json{{"repo", r_.str()}, {"identityId", gone["id"]}}),
            invalid("That identity no longer exists."));
  EXPECT_EQ(ok("identity_check", Json{{"repo", r_.str()}})["source"], "repo");

  // Cleared with null, the workspace's identity takes over.
  save_workspace(workspace("Team", {root_}, team["id"]));
  // Null clears the pin just as the missing key did above, but now a workspace supplies an
  // identity, so Git's configuration is rewritten to it.
  EXPECT_EQ(ok("set_repo_identity", Json{{"repo", r_.str()}, {"identityId", nullptr}}), nullptr);
  EXPECT_EQ(git_config("user.email"), "t@x.example\n");
  check = ok("identity_check", Json{{"repo", r_.str()}});
  EXPECT_EQ(check["expected"], team);
  EXPECT_EQ(check["source"], "workspace");

  testing::TempDir plain;
  EXPECT_EQ(
      error("set_repo_identity", Json{{"repo", plain.str()}, {"identityId", pinned["id"]}})["code"],
      "notARepo");
  EXPECT_EQ(error("identity_check", Json{{"repo", plain.str()}})["code"], "notARepo");
}

}  // namespace
}  // namespace corvalent
