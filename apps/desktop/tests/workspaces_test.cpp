// ctest-label: git
#include "corvalent/desktop/workspaces.hpp"

#include <gtest/gtest.h>

#include "memory_app.hpp"

namespace corvalent {
namespace {

using rules::IdentityProfile;
using rules::IdentitySource;
using rules::RuleKind;
using rules::Workspace;
using testing::MemoryHandle;
using testing::TestDb;
using testing::TestRepo;

class Workspaces : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::isolate_git();
    state_ = db_.state();
    repo_.git({"remote", "add", "origin", "https://HOST/team/app.git"});
    handle_ = testing::handle(repo_);
  }

  // Hands back the workspace as stored: callers leave the id unset and compare or delete by the id
  // of the returned copy.
  Workspace save(Workspace w) {
    auto r = state_->store().save_workspace_within(std::move(w));
    EXPECT_TRUE(r) << r.error().message();
    return *r;
  }

  // Members are destroyed in reverse order, so the fixture lets go of state_ before db_, which it
  // was made from.
  TestDb db_;
  std::shared_ptr<state::AppState> state_;
  TestRepo repo_;
  repo::Repo handle_;
};

TEST_F(Workspaces, AListingWinsOverEveryRuleThenRulesInOrder) {
  EXPECT_EQ(workspaces::workspace_for(*state_, handle_), std::nullopt);

  // Saved first but matching nothing, it shows that an earlier workspace without a match is passed
  // over.
  auto other = save({.name = "Other", .rules = {{RuleKind::Folder, "/nowhere"}}});
  // One matching rule is enough: the repository has no tag "x", yet the second rule fits its
  // origin.
  auto by_remote =
      save({.name = "Remote", .rules = {{RuleKind::Tag, "x"}, {RuleKind::Remote, "HOST/team"}}});
  auto by_tag = save({.name = "Tagged", .rules = {{RuleKind::Tag, "Work"}}});
  EXPECT_EQ(workspaces::workspace_for(*state_, handle_)->id, by_remote.id);

  // Saved last, yet it wins over the Remote rule that still matches. The same folder is listed
  // with and without a trailing slash.
  auto listed = save({.name = "Listed", .repos = {handle_.path + "/", handle_.path}});
  EXPECT_EQ(workspaces::workspace_for(*state_, handle_)->id, listed.id);

  ASSERT_TRUE(state_->store().delete_workspace(listed.id));
  ASSERT_TRUE(state_->store().delete_workspace(by_remote.id));
  // Tagged is still stored, but its rule has no tag to match until the next step. The tag "work"
  // then satisfies the rule "Work", so case is ignored.
  EXPECT_EQ(workspaces::workspace_for(*state_, handle_), std::nullopt);
  ASSERT_TRUE(state_->store().set_repo_tags(handle_.path, {"work"}));
  EXPECT_EQ(workspaces::workspace_for(*state_, handle_)->id, by_tag.id);
  (void)other;
}

TEST_F(Workspaces, WindowLabelNamesTheClaimingWorkspace) {
  MemoryHandle app;
  auto w = save({.name = "W", .repos = {handle_.path}});
  // Before start-up registered the state, every repository gets the default.
  EXPECT_EQ(workspaces::window_label_for(app, handle_, "main"), "main");
  app.set_state(state_);
  EXPECT_EQ(workspaces::window_label_for(app, handle_, "main"), "ws-" + w.id);
  TestRepo unclaimed;
  EXPECT_EQ(workspaces::window_label_for(app, testing::handle(unclaimed), "main"), "main");
  // The fallback label comes back as given, even when it is empty.
  EXPECT_EQ(workspaces::window_label_for(app, testing::handle(unclaimed), ""), "");
}

TEST_F(Workspaces, CheckIdentityUsesThePinThenTheWorkspace) {
  const auto& store = state_->store();
  repo_.git({"config", "user.name", "Ada"});
  // The capitals differ from the Work profile on purpose: the comparison ignores case, while the
  // current identity is reported as git has it.
  repo_.git({"config", "user.email", "ADA@work.example"});
  auto work = store.save_identity({.label = "Work", .name = "Ada", .email = "ada@work.example"});
  auto home = store.save_identity({.label = "Home", .name = "Ada", .email = "ada@home.example"});
  ASSERT_TRUE(work && home);

  // With neither pin nor claiming workspace there is nothing to expect, so no mismatch is raised.
  auto none = workspaces::check_identity(*state_, handle_);
  EXPECT_FALSE(none.expected);
  EXPECT_FALSE(none.mismatch);
  EXPECT_EQ(none.current.email, "ADA@work.example");

  save({.name = "W", .identity_id = work->id, .rules = {{RuleKind::Remote, "HOST/team"}}});
  auto from_ws = workspaces::check_identity(*state_, handle_);
  EXPECT_EQ(from_ws.expected, *work);
  EXPECT_EQ(from_ws.source, IdentitySource::Workspace);
  EXPECT_FALSE(from_ws.mismatch);

  // The pin outranks the workspace, which still claims the repository. Its home address differs
  // from the configured work one, so the earlier match turns into a mismatch.
  ASSERT_TRUE(store.set_repo_identity(handle_.path, home->id));
  auto pinned = workspaces::check_identity(*state_, handle_);
  EXPECT_EQ(pinned.expected, *home);
  EXPECT_EQ(pinned.source, IdentitySource::Repo);
  EXPECT_TRUE(pinned.mismatch);
}

// Whether a workspace might claim a repository on another machine before it
// is reached: only what can match one (a listed remote location, a rule on
// remotes, hosts or tags, a folder rule that isn't a local path) counts.
TEST(WorkspacesClaimingRemote, KnownBeforeConnecting) {
  struct Case {
    const char* what;
    std::vector<Workspace> workspaces;
    bool claims;
  };
  // The local row's " ~/src" has a leading space and must still count as a local path. In the last
  // row the first workspace has no rules, so the search has to go on to the second.
  const std::vector<Case> cases = {
      {"no workspace", {}, false},
      {"local listings and folders",
       {{.name = "L",
         .rules = {{RuleKind::Folder, "/work"}, {RuleKind::Folder, " ~/src"}},
         .repos = {"/work/app"}}},
       false},
      {"a listed remote", {{.name = "R", .repos = {"/a", "ssh://box/~/app"}}}, true},
      {"a remote rule", {{.name = "R", .rules = {{RuleKind::Remote, "HOST/team"}}}}, true},
      {"a host rule", {{.name = "R", .rules = {{RuleKind::Host, "box*"}}}}, true},
      {"a tag rule", {{.name = "R", .rules = {{RuleKind::Tag, "work"}}}}, true},
      {"a remote folder rule", {{.name = "R", .rules = {{RuleKind::Folder, "ssh://box/~"}}}}, true},
      {"a later workspace", {{.name = "L"}, {.name = "R", .rules = {{RuleKind::Host, "x"}}}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspaces::may_claim_remote(c.workspaces), c.claims) << c.what;
  }
}

}  // namespace
}  // namespace corvalent
