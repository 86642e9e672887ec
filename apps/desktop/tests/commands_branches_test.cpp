// ctest-label: git
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "calls.hpp"
#include "corvalent/desktop/commands/forms.hpp"
#include "corvalent/stash.hpp"
#include "corvalent/testing.hpp"
#include "repo_commands.hpp"

namespace corvalent {
namespace {

using commands::Json;
using testing::call;
using testing::TestRepo;

// Every test starts from one commit that holds a.txt, so a later write to that file is a change to
// a tracked file, which a stash takes.
class Branches : public testing::RepoCommands {
 protected:
  void SetUp() override {
    RepoCommands::SetUp();
    r_.commit("one", {{"a.txt", "a\n"}});
  }

  // The whole error reply, so comparing with it also fails when the reply has a field too many.
  static Json invalid(const std::string& message) {
    return Json{{"code", "invalid"}, {"message", message}};
  }
  // Counts the history through the same command whose cached result the last test watches. The
  // tests stay far below the limit of 50, so the count is the number of commits the reply knows
  // of.
  std::size_t rows() { return ok("log_page", Json{{"offset", 0}, {"limit", 50}})["rows"].size(); }
  // Empty when HEAD is detached, since git then prints no branch name.
  std::string current() { return testing::trimmed(r_.git({"branch", "--show-current"})); }
  // Keeps the order of the reply, so the comparisons below check the sorting as well as the names.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& b : ok("branches")) out.push_back(b["name"]);
    return out;
  }
  // A bare repository added as a remote of the test repository.
  TestRepo& add_remote(const std::string& name) {
    // The vector holds pointers, so the reference returned here stays good when a later call makes
    // the vector grow.
    auto& bare = remotes_.emplace_back(std::make_unique<TestRepo>(true));
    r_.git({"remote", "add", name, bare->str()});
    return *bare;
  }

  std::vector<std::unique_ptr<TestRepo>> remotes_;
};

TEST_F(Branches, FetchWithoutARemoteSaysThereIsNone) {
  EXPECT_EQ(error("fetch"), invalid("This repository has no remote to fetch from."));
  add_remote("origin");
  // An empty remote is enough for the fetch to succeed. A remote that brought nothing gets no
  // entry, hence the empty array.
  EXPECT_EQ(ok("fetch"), (Json{{"remotes", Json::array()}, {"newTags", 0}}));
}

TEST_F(Branches, CreateSwitchAndDeleteLocalBranches) {
  EXPECT_EQ(ok("create_branch", Json{{"name", "feature"}, {"checkout", false}}), nullptr);
  EXPECT_EQ(current(), "main");
  const std::string first = r_.head();
  // Main moves one commit ahead, so the start given below matters: without it "old" would begin at
  // the second commit instead of the first.
  r_.commit("two");
  EXPECT_EQ(ok("create_branch", Json{{"name", "old"}, {"start", first}, {"checkout", true}}),
            nullptr);
  EXPECT_EQ(current(), "old");
  EXPECT_EQ(r_.head(), first);

  auto listed = ok("branches");
  // The names come sorted, feature, main and old, so "old" is at index 2.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2], (Json{{"name", "old"},
                             {"kind", "local"},
                             {"oid", first},
                             {"upstream", nullptr},
                             {"ahead", 0},
                             {"behind", 0},
                             {"current", true}}));

  // Three different reasons to refuse: a space, a leading dash that git could take for an option,
  // and the two dots of a range. The list of names afterwards shows that none of them was created.
  for (const char* bad : {"bad name", "-f", "a..b"}) {
    EXPECT_EQ(error("create_branch", Json{{"name", bad}, {"checkout", true}}),
              invalid(fmt::format("“{}” isn't a valid branch name.", bad)))
        << bad;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"feature", "main", "old"}));

  // Leaves "old" as well, because git doesn't delete the branch that is checked out.
  EXPECT_EQ(ok("switch_branch", Json{{"name", "main"}}), nullptr);
  EXPECT_EQ(current(), "main");
  EXPECT_EQ(error("switch_branch", Json{{"name", "nope"}}),
            invalid("There's no branch called nope."));

  // "old" is behind main, so merged; a branch with its own commit is not.
  // The reply is the entry the delete recorded, the one its notice undoes.
  auto deleted = ok("delete_branch", Json{{"name", "old"}});
  EXPECT_EQ(deleted["label"], "Delete branch old");
  EXPECT_EQ(ok("undo_list")[0], deleted);
  // The commit gives "feature" something main lacks. Going back to main matters, or the delete
  // would fail for being on the branch and not for the missing merge.
  r_.git({"switch", "-q", "feature"});
  r_.commit("own");
  r_.git({"switch", "-q", "main"});
  // An unmerged branch has a code of its own, apart from the general "git" code that an unknown
  // name gets.
  EXPECT_EQ(error("delete_branch", Json{{"name", "feature"}})["code"], "notMerged");
  EXPECT_EQ(error("delete_branch", Json{{"name", "gone"}})["code"], "git");
  EXPECT_EQ(names(), (std::vector<std::string>{"feature", "main"}));
  auto journal = ok("undo_list");
  // The two refused deletes recorded nothing, so the entry for "old" is still the only one.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["label"], "Delete branch old");

  // Deleting anyway takes the unmerged branch, recorded like any delete,
  // and its undo brings the branch back where it was.
  const std::string tip = testing::trimmed(r_.git({"rev-parse", "feature"}));
  auto forced = ok("delete_branch", Json{{"name", "feature"}, {"force", true}});
  EXPECT_EQ(forced["label"], "Delete branch feature");
  EXPECT_EQ(ok("undo_list")[0], forced);
  EXPECT_EQ(names(), (std::vector<std::string>{"main"}));
  // The id comes straight from the delete's reply, which has to be enough to undo it without
  // reading the list.
  ok("undo", Json{{"id", forced["id"]}});
  EXPECT_EQ(testing::trimmed(r_.git({"rev-parse", "feature"})), tip);
}

TEST_F(Branches, RemoteBranchesAreFetchedCheckedOutAndPushed) {
  auto& origin = add_remote("origin");
  // The first push has no upstream to go by: it picks origin and also sets the upstream, which the
  // next check reads.
  EXPECT_EQ(ok("push"), nullptr);
  EXPECT_EQ(testing::trimmed(r_.git({"rev-parse", "--abbrev-ref", "main@{upstream}"})),
            "origin/main");
  EXPECT_EQ(testing::trimmed(origin.git({"rev-parse", "main"})), r_.head());

  // Another clone adds branches to the remote.
  testing::TempDir other_dir;
  const auto other = (other_dir.path() / "c").string();
  testing::sh(other_dir.path(), {"git", "clone", "-q", origin.str(), other});
  testing::sh(other, {"git", "switch", "-q", "-c", "feature/x"});
  testing::sh(other, {"git", "commit", "-q", "--allow-empty", "-m", "x"});
  // "main:other" pushes the clone's main under the name "other". With feature/x that makes two new
  // branches for the fetch below; origin/main is known already from the test's own push and isn't
  // counted.
  testing::sh(other, {"git", "push", "-q", "origin", "feature/x", "main:other"});

  // The reply says what arrived.
  EXPECT_EQ(ok("fetch"), Json::parse(R"({"remotes":[{"remote":"origin","newBranches":2,)"
                                     R"("updatedBranches":0,"removedBranches":0}],"newTags":0})"));
  // Creates origin/HEAD, which would show up in the names if the listing didn't leave it out.
  r_.git({"remote", "set-head", "origin", "main"});
  // Remote branches follow the local ones; the remote's HEAD is no branch.
  EXPECT_EQ(names(),
            (std::vector<std::string>{"main", "origin/feature/x", "origin/main", "origin/other"}));

  // Without a local name the branch takes the remote one's name less the remote: origin/feature/x
  // becomes feature/x, with its inner slash kept.
  EXPECT_EQ(ok("checkout_remote", Json{{"remoteBranch", "origin/feature/x"}}), nullptr);
  EXPECT_EQ(current(), "feature/x");
  // A blank local name counts as none, so this asks for feature/x again and meets the branch just
  // made.
  EXPECT_EQ(
      error("checkout_remote", Json{{"remoteBranch", "origin/feature/x"}, {"localName", " \t"}}),
      invalid("There's already a local branch called feature/x. Switch to it, or pick "
              "another name."));
  EXPECT_EQ(error("checkout_remote", Json{{"remoteBranch", "origin/other"}, {"localName", "a b"}}),
            invalid("“a b” isn't a valid branch name."));
  // The spaces around the name are trimmed, while the space inside "a b" above made it invalid.
  EXPECT_EQ(ok("checkout_remote", Json{{"remoteBranch", "origin/other"}, {"localName", " mine "}}),
            nullptr);
  EXPECT_EQ(current(), "mine");
  EXPECT_EQ(testing::trimmed(r_.git({"rev-parse", "--abbrev-ref", "mine@{upstream}"})),
            "origin/other");

  // A name only a remote branch has switches with tracking.
  EXPECT_EQ(ok("switch_branch", Json{{"name", "origin/other"}}), nullptr);
  EXPECT_EQ(current(), "other");

  // fetch prunes what the remote no longer has.
  testing::sh(other, {"git", "push", "-q", "origin", "--delete", "other"});
  EXPECT_EQ(ok("fetch")["remotes"][0]["removedBranches"], 1);
  // Only the remote-tracking branch is gone. The local branches "mine" and "other" stay, though
  // both followed it.
  EXPECT_EQ(names(), (std::vector<std::string>{"feature/x", "main", "mine", "other",
                                               "origin/feature/x", "origin/main"}));

  // A push behind its remote is rejected.
  r_.git({"switch", "-q", "main"});
  testing::sh(other, {"git", "switch", "-q", "main"});
  testing::sh(other, {"git", "commit", "-q", "--allow-empty", "-m", "theirs"});
  testing::sh(other, {"git", "push", "-q", "origin", "main"});
  // "ours" and "theirs" have the same parent, so neither main contains the other and the remote
  // can't fast-forward.
  r_.commit("ours");
  auto rejected = error("push");
  EXPECT_EQ(rejected["code"], "pushRejected");
  // The reply's message leads with what to do, then git's own lines.
  EXPECT_TRUE(rejected["message"].get<std::string>().starts_with(
      "The remote has commits you don't have. Pull first, or rebase onto the remote branch, "
      "then push again.\nTo "))
      << rejected;
}

TEST_F(Branches, PushWithoutUpstreamPicksTheDefaultRemote) {
  // One row for each way the choice can go: no remote, several without origin, and several with
  // it. In the last row "backup" is added first, so the order of adding can't be what picks
  // origin.
  struct Case {
    std::vector<std::string> remotes;
    const char* refused;  // none: pushed to origin
  };
  const Case cases[] = {
      {{}, "This repo has no remote. Add one, then push."},
      {{"backup", "mirror"},
       "This repo has several remotes and no origin. Set an upstream, then push."},
      {{"backup", "origin"}, nullptr},
  };
  for (const auto& c : cases) {
    // A new repository for each row, since the remotes and the upstream set by one push would
    // change the result of the next.
    TestRepo fresh;
    fresh.commit("one");
    std::vector<std::unique_ptr<TestRepo>> bare;
    for (const auto& name : c.remotes) {
      bare.push_back(std::make_unique<TestRepo>(true));
      fresh.git({"remote", "add", name, bare.back()->str()});
    }
    // Names the repository in the arguments, because the push must run in this one and not in the
    // fixture's.
    auto out = call(app_, "push", Json{{"repo", fresh.str()}});
    if (c.refused) {
      EXPECT_EQ(out.value, invalid(c.refused)) << out.json;
    } else {
      EXPECT_TRUE(out.ok) << out.json;
      EXPECT_EQ(testing::trimmed(fresh.git({"rev-parse", "--abbrev-ref", "main@{upstream}"})),
                "origin/main");
    }
  }
  // With origin in place a missing remote can't be the reason, which leaves the detached HEAD.
  add_remote("origin");
  r_.git({"switch", "-q", "--detach"});
  EXPECT_EQ(error("push"), invalid("You're not on a branch. Switch to a branch, then push."));
}

TEST_F(Branches, StashesArePushedAppliedAndDroppedWithUndoEntries) {
  EXPECT_EQ(ok("stashes"), Json::array());
  // A clean tree makes no stash, and the reply says so rather than succeed.
  EXPECT_EQ(error("stash_push"), invalid("There are no local changes to stash."));
  EXPECT_EQ(r_.git({"stash", "list"}), "");
  // Without a message, or a blank one, git writes its own.
  for (const Json& message : {Json(nullptr), Json("  ")}) {
    // Contents differ so the two stashes are not one and the same commit.
    r_.write("a.txt", "changed " + message.dump() + "\n");
    // The null case leaves the argument out, and the other sends two spaces. Both must end in
    // git's own "WIP on main:" text.
    Json args = Json::object();
    if (!message.is_null()) args["message"] = message;
    EXPECT_EQ(ok("stash_push", args), nullptr);
  }
  // An untracked file is stashed too: it has to be gone from the folder afterwards and come back
  // with the apply.
  r_.write("new.txt", "untracked\n");
  EXPECT_EQ(ok("stash_push", Json{{"message", "keep this"}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(r_.path() / "new.txt"));

  auto list = ok("stashes");
  // The newest stash comes first, so "keep this" is at index 0 and the two without a message
  // follow.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["index"], 0);
  EXPECT_EQ(list[0]["message"], "On main: keep this");
  EXPECT_TRUE(list[1]["message"].get<std::string>().starts_with("WIP on main:"));
  EXPECT_TRUE(list[2]["message"].get<std::string>().starts_with("WIP on main:"));

  // Applying without pop keeps the stash, so there is nothing to undo and the journal stays empty.
  EXPECT_EQ(ok("stash_apply", Json{{"index", 0}, {"oid", list[0]["oid"]}, {"pop", false}}),
            nullptr);
  EXPECT_EQ(r_.read("new.txt"), "untracked\n");
  EXPECT_EQ(ok("stashes").size(), 3u);
  EXPECT_EQ(ok("undo_list"), Json::array());
  // Removes the restored new.txt, which would otherwise be in the way when the pop below writes it
  // again.
  r_.git({"clean", "-fdq"});

  EXPECT_EQ(ok("stash_apply", Json{{"index", 0}, {"oid", list[0]["oid"]}, {"pop", true}}), nullptr);
  // The pop took index 0, so the stash listed at 2 is now at 1. Index and commit have to agree,
  // hence the new index with the old listing's commit.
  EXPECT_EQ(ok("stash_drop", Json{{"index", 1}, {"oid", list[2]["oid"]}}), nullptr);
  EXPECT_EQ(ok("stashes").size(), 1u);
  auto journal = ok("undo_list");
  // The newest entry is first: the drop, then the pop.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["label"], "Drop stash");
  EXPECT_EQ(journal[1]["label"], "Pop stash");

  // This commit was dropped above and is in no entry any more, which is a different answer from a
  // stash that merely moved, as in the next test.
  for (const char* name : {"stash_apply", "stash_drop"}) {
    EXPECT_EQ(error(name, Json{{"index", 1}, {"oid", list[2]["oid"]}, {"pop", true}}),
              invalid("That stash no longer exists."))
        << name;
  }
  EXPECT_EQ(ok("stashes").size(), 1u);
}

// The page sends the commit of the stash it listed beside its index: a push
// from outside between the listing and the click must not make the command
// act on the stash that took that index.
TEST_F(Branches, StashCommandsRefuseAStashThatMovedSinceTheListing) {
  for (const char* m : {"older", "newer"}) {
    r_.write("a.txt", std::string(m) + "\n");
    EXPECT_EQ(ok("stash_push", Json{{"message", m}}), nullptr);
  }
  auto listed = ok("stashes");
  ASSERT_EQ(listed.size(), 2u);
  // The listing has "newer" at 0 and "older" at 1.
  const Json older = listed[1];
  ASSERT_EQ(older["message"], "On main: older");

  r_.write("a.txt", "outside\n");
  // Now "outside" is at 0, "newer" at 1 and "older" at 2, so index 1 from the listing names
  // "newer" while the commit sent with it is that of "older".
  r_.git({"stash", "push", "-q", "-m", "outside"});
  // Commit and message of each entry, so a stash dropped, added or reordered by a refused call
  // changes this text.
  const std::string before = r_.git({"stash", "list", "--format=%H %gs"});

  const Json at_old_index{{"index", older["index"]}, {"oid", older["oid"]}, {"pop", false}};
  const std::pair<const char*, Json> calls[] = {
      {"stash_drop", Json{{"index", older["index"]}, {"oid", older["oid"]}}},
      {"stash_apply", at_old_index},
      {"stash_apply", Json{{"index", older["index"]}, {"oid", older["oid"]}, {"pop", true}}},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(error(name, args), invalid("That stash has moved. Refresh and try again.")) << name;
    EXPECT_EQ(r_.git({"stash", "list", "--format=%H %gs"}), before) << name;
  }
  // The stash list wouldn't show an apply that kept its stash, so the work tree is checked too.
  EXPECT_EQ(r_.git({"status", "--porcelain"}), "");
  EXPECT_EQ(ok("undo_list"), Json::array());

  // A fresh listing names it at its new index, and the drop takes that one.
  auto fresh = ok("stashes");
  ASSERT_EQ(fresh[2]["oid"], older["oid"]);
  EXPECT_EQ(ok("stash_drop", Json{{"index", 2}, {"oid", older["oid"]}}), nullptr);
  // Dropping index 2 leaves the other two in their order.
  EXPECT_EQ(r_.git({"stash", "list", "--format=%gs"}), "On main: outside\nOn main: newer\n");
}

// The reply is written row by row while git lists: the list's own JSON form,
// escapes and bytes that aren't UTF-8 included.
TEST_F(Branches, TheStashesReplyIsTheListInItsJsonForm) {
  r_.write("a.txt", "changed\n");
  EXPECT_EQ(ok("stash_push", Json{{"message", "say \"hi\" \\ now"}}), nullptr);
  // Read before the second stash goes in, as that one takes stash@{0} and moves this one to index
  // 1.
  const std::string first = testing::trimmed(r_.git({"rev-parse", "stash@{0}"}));
  r_.write("a.txt", "again\n");
  // "stash create" makes the commit without listing it, and "stash store" then lists it under a
  // message given as raw bytes, here with one that isn't UTF-8.
  const std::string oid = testing::trimmed(r_.git({"stash", "create"}));
  r_.git({"stash", "store", "-m", "bad \xff byte", oid});

  auto out = run("stashes");
  ASSERT_TRUE(out.ok) << out.json;
  auto repo = repo::open(r_.str());
  ASSERT_TRUE(repo);
  auto listed = stash::list(*repo);
  ASSERT_TRUE(listed);
  // Compares the text itself, so spacing, field order and escapes count. The comparison of values
  // below then pins what that text says, with the bad byte turned into U+FFFD.
  EXPECT_EQ(out.json, commands::to_json(*listed));
  // The time in the reply is the commit time of the stash's own commit, in seconds.
  auto when = [&](const std::string& commit) {
    return std::stoll(r_.git({"show", "-s", "--format=%ct", commit}));
  };
  EXPECT_EQ(
      out.value,
      (Json{{{"index", 0}, {"oid", oid}, {"message", "bad \xEF\xBF\xBD byte"}, {"time", when(oid)}},
            {{"index", 1},
             {"oid", first},
             {"message", "On main: say \"hi\" \\ now"},
             {"time", when(first)}}}));
}

TEST_F(Branches, ChangesDropTheCachedHistoryOnlyAfterSuccess) {
  add_remote("origin");
  ok("push");
  // This read also fills the cache, with a history of one commit.
  EXPECT_EQ(rows(), 1u);

  // Commits made outside stay unseen while commands fail...
  r_.commit("outside");
  // Each call fails for its own reason: a bad name, unknown branches, or a stash where there is
  // none. The count stays at 1 after each, though the repository has two commits by now.
  const std::pair<const char*, Json> failing[] = {
      {"create_branch", Json{{"name", "a b"}, {"checkout", false}}},
      {"switch_branch", Json{{"name", "nope"}}},
      {"delete_branch", Json{{"name", "nope"}}},
      {"checkout_remote", Json{{"remoteBranch", "origin/nope"}}},
      {"stash_apply", Json{{"index", 0}, {"oid", "0"}, {"pop", false}}},
      {"stash_drop", Json{{"index", 0}, {"oid", "0"}}},
  };
  for (const auto& [name, args] : failing) {
    EXPECT_FALSE(run(name, args).ok) << name;
    EXPECT_EQ(rows(), 1u) << name;
  }
  // Reading the branches, main and origin/main, isn't a change either, so the cached history
  // outlives it.
  EXPECT_EQ(ok("branches").size(), 2u);
  EXPECT_EQ(rows(), 1u);

  // ...and show once one succeeds, also a fetch that brings nothing new.
  EXPECT_EQ(ok("fetch")["remotes"], Json::array());
  EXPECT_EQ(rows(), 2u);
  // Each round adds a commit from outside and then runs a command that succeeds, so the count
  // rises by one each time, from 2 to 3 and then to 4.
  r_.commit("again");
  EXPECT_EQ(ok("create_branch", Json{{"name", "b"}, {"checkout", false}}), nullptr);
  EXPECT_EQ(rows(), 3u);
  r_.commit("and again");
  EXPECT_EQ(ok("push"), nullptr);
  EXPECT_EQ(rows(), 4u);
}

}  // namespace
}  // namespace corvalent
