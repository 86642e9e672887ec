// ctest-label: git
#include <gtest/gtest.h>

#include "calls.hpp"
#include "corvalent/testing.hpp"
#include "repo_commands.hpp"

namespace corvalent {
namespace {

using commands::Json;
using testing::TestRepo;

// Creates, lists, deletes and pushes tags through the command layer and compares the replies with
// what git itself reports. To see whether a command drops the cached history, a test loads it with
// rows(), commits behind the program's back with r_.commit(), runs the command and counts again:
// an unchanged count means the cache was kept, a higher one that it was dropped.
class Tags : public testing::RepoCommands {
 protected:
  void SetUp() override {
    RepoCommands::SetUp();
    first_ = r_.commit("one", {{"a.txt", "a\n"}});
    second_ = r_.commit("two", {{"a.txt", "b\n"}});
  }

  // Counts the commits on the first page. The limit of 50 is far above what these tests commit, so
  // the page holds the whole history.
  std::size_t rows() { return ok("log_page", Json{{"offset", 0}, {"limit", 50}})["rows"].size(); }
  std::string tag_list() { return r_.git({"tag", "--list"}); }

  std::string first_, second_;
};

TEST_F(Tags, CreateListAndDelete) {
  EXPECT_EQ(ok("tags"), Json::array());
  // Not just a check: this loads the two commits into the cache, so the commit made next stays
  // unseen until a command drops it.
  EXPECT_EQ(rows(), 2u);
  r_.commit("outside");

  // A blank message makes a lightweight tag, a word an annotated one.
  EXPECT_EQ(ok("create_tag", Json{{"name", "light"}, {"target", first_}, {"message", " \n "}}),
            nullptr);
  // The third commit shows up, so creating the tag dropped the cache.
  EXPECT_EQ(rows(), 3u);
  // "outside" is HEAD by now, so HEAD~1 is second_. The spaces and newline around the message are
  // trimmed, leaving "word".
  EXPECT_EQ(ok("create_tag", Json{{"name", "v1"}, {"target", "HEAD~1"}, {"message", " word\n"}}),
            nullptr);
  EXPECT_EQ(ok("create_tag", Json{{"name", "plain"}, {"target", first_}, {"message", nullptr}}),
            nullptr);

  auto list = ok("tags");
  ASSERT_EQ(list.size(), 3u);
  // The annotated tag is the newest; the two lightweight ones share a date.
  EXPECT_EQ(list[0]["name"], "v1");
  EXPECT_EQ(list[0]["annotated"], true);
  EXPECT_EQ(list[0]["message"], "word");
  // For an annotated tag this is the commit it leads to, not the id of the tag object.
  EXPECT_EQ(list[0]["oid"], second_);
  EXPECT_EQ(list[0]["tagger"].is_string(), true);
  // The two share a date, so the loop checks only what holds for both and doesn't rely on their
  // order.
  for (int i : {1, 2}) {
    EXPECT_EQ(list[i]["annotated"], false);
    EXPECT_EQ(list[i]["oid"], first_);
    EXPECT_EQ(list[i]["message"], nullptr);
  }
  EXPECT_EQ(r_.git({"cat-file", "-t", "v1"}), "tag\n");
  EXPECT_EQ(r_.git({"cat-file", "-t", "light"}), "commit\n");

  // Refusals leave the repository and the cached history alone.
  EXPECT_EQ(rows(), 3u);
  r_.commit("outside again");
  // The first two names fail the check made on the name and give "invalid". The others have
  // well-formed names, and it is git that refuses a name already taken and a target it can't find.
  const std::pair<Json, std::string> refused[] = {
      {Json{{"name", "a b"}, {"target", "HEAD"}}, "invalid"},
      {Json{{"name", "-f"}, {"target", "HEAD"}}, "invalid"},
      {Json{{"name", "v1"}, {"target", "HEAD"}}, "git"},
      {Json{{"name", "new"}, {"target", "no-such-thing"}}, "git"},
  };
  for (const auto& [args, code] : refused) {
    auto out = error("create_tag", args);
    EXPECT_EQ(out["code"], code) << args.dump();
    EXPECT_EQ(rows(), 3u);
  }
  EXPECT_EQ(error("create_tag", Json{{"name", "a b"}, {"target", "HEAD"}})["message"],
            "“a b” isn't a valid tag name.");
  EXPECT_EQ(tag_list(), "light\nplain\nv1\n");

  EXPECT_EQ(error("delete_tag", Json{{"name", "missing"}})["code"], "git");
  // A delete that failed must not leave an entry to undo.
  EXPECT_EQ(ok("undo_list"), Json::array());
  EXPECT_EQ(rows(), 3u);

  auto entry = ok("delete_tag", Json{{"name", "v1"}});
  EXPECT_EQ(entry["label"], "Delete tag v1");
  // The fourth commit was hidden until now. The refused commands kept the cache, and the delete
  // that worked dropped it.
  EXPECT_EQ(rows(), 4u);
  EXPECT_EQ(tag_list(), "light\nplain\n");
  auto journal = ok("undo_list");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], entry);

  // Undoing brings back the annotated tag object itself.
  EXPECT_EQ(ok("undo", Json{{"id", entry["id"]}}), nullptr);
  EXPECT_EQ(r_.git({"cat-file", "-t", "v1"}), "tag\n");
}

TEST_F(Tags, PushGoesToTheDefaultRemoteAndKeepsTheCache) {
  // The tag doesn't exist yet either, but the missing remote is what gets reported.
  EXPECT_EQ(
      error("push_tag", Json{{"name", "v1"}}),
      (Json{{"code", "invalid"}, {"message", "This repo has no remote. Add one, then push."}}));

  TestRepo upstream(true);
  // A sole remote is used whatever its name, here one not called origin.
  r_.git({"remote", "add", "upstream", upstream.str()});
  r_.git({"tag", "v1"});
  EXPECT_EQ(rows(), 2u);
  r_.commit("outside");
  EXPECT_EQ(ok("push_tag", Json{{"name", "v1"}}), nullptr);
  EXPECT_EQ(upstream.git({"tag", "--list"}), "v1\n");
  // Still 2 after a third commit: pushing a tag changes nothing in the local history, so the cache
  // stays.
  EXPECT_EQ(rows(), 2u);
  EXPECT_EQ(error("push_tag", Json{{"name", "nope"}})["code"], "git");

  TestRepo mirror(true);
  // With a second remote and none named origin there is no default to choose, so the push that
  // worked before is now refused.
  r_.git({"remote", "add", "mirror", mirror.str()});
  EXPECT_EQ(error("push_tag", Json{{"name", "v1"}})["message"],
            "This repo has several remotes and no origin. Set an upstream, then push.");
}

}  // namespace
}  // namespace corvalent
