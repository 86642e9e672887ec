// ctest-label: git
#include "corvalent/tags.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "corvalent/refs.hpp"
#include "corvalent/undo.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using testing::handle;
using testing::TestRepo;
using testing::trimmed;

// Checks tag listing, creation, deletion and pushing by calling the tags functions on scratch
// repositories and then asking git itself what is there. The parser test is the exception: it
// feeds parse_list hand-built bytes and needs no repository. Deletion hands back an undo entry,
// which the same test passes to undo::undo to bring the tag back. find returns a pointer into the
// caller's vector, or null when no name matches, so that vector must stay alive and unchanged
// while the pointer is used.
const tags::Tag* find(const std::vector<tags::Tag>& all, std::string_view name) {
  for (const auto& t : all) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

TEST(TagsParse, KeepsAnnotatedFieldsOnly) {
  std::string out;
  auto line = [&](std::string name, std::string type, std::string oid, std::string peeled,
                  std::string subject, std::string tagger, std::string time) {
    std::array<std::string, refs::kFields> f;
    // The first field carries two values, the object id and the full ref name, parted by a space.
    f[refs::kListed] = oid + " " + name;
    f[refs::kType] = type;
    f[refs::kPeeled] = peeled;
    f[refs::kSubject] = subject;
    f[refs::kTagger] = tagger;
    f[refs::kTime] = time;
    // Fields are parted by NUL with none before the first, hence the test on i. The NUL is built
    // with a length because "\0" as a plain literal would be read as an empty string.
    for (std::size_t i = 0; i < f.size(); ++i) out += (i ? std::string(1, '\0') : "") + f[i];
    out += '\n';
  };
  line("refs/tags/v2", "tag", "aaaa", "cccc", "Release two", "Tagger", "1700000100");
  // This has the latest time of all the records, so it would sort first if a ref outside
  // refs/tags/ got through.
  line("refs/heads/v2", "commit", "cccc", "", "a branch", "", "1800000000");
  line("refs/tags/light", "commit", "cccc", "", "commit subject", "", "1700000000");
  // "soon" is not a number, so the time must come out empty, which puts this tag last. The peeled
  // id is empty too, so the tag falls back to its own id, bbbb.
  line("refs/tags/odd", "tag", "bbbb", "", "", "", "soon");
  // This record stops after three fields, so it must be dropped rather than read past its end.
  // That leaves three tags out of five records.
  out += std::string("bbbb refs/tags/short") + '\0' + "tag" + '\0' + "bbbb\n";
  auto all = tags::parse_list(out);
  ASSERT_EQ(all.size(), 3u);
  // Newest first; the name is the tag's own, beside a branch of that name.
  EXPECT_EQ(all[0].name, "v2");
  EXPECT_EQ(all[1].name, "light");
  EXPECT_EQ(all[2].name, "odd");
  EXPECT_TRUE(all[0].annotated);
  // An annotated tag reports the peeled commit, cccc, and not its own object, aaaa.
  EXPECT_EQ(all[0].oid, "cccc");
  EXPECT_EQ(all[0].message, "Release two");
  EXPECT_EQ(all[0].tagger, "Tagger");
  EXPECT_EQ(all[0].time, 1700000100);
  EXPECT_FALSE(all[1].annotated);
  EXPECT_EQ(all[1].oid, "cccc");
  EXPECT_FALSE(all[1].message);
  EXPECT_FALSE(all[1].tagger);
  EXPECT_EQ(all[2].oid, "bbbb");
  EXPECT_FALSE(all[2].message);
  EXPECT_FALSE(all[2].time);
}

// The order and names git gives when asked for tags alone, newest first.
TEST(TagsList, InGitsOrderFromTheListingOfEveryRef) {
  TestRepo r;
  std::string first = r.commit("first commit", {{"a.txt", "a\n"}});
  // Writing the tag object by hand lets the test choose the tagger date. mktag only stores the
  // object and prints its id, so update-ref must then give it a name.
  auto tag = [&](std::string name, std::string when) {
    auto oid = trimmed(r.git({"mktag"}, "object " + first + "\ntype commit\ntag " + name +
                                            "\ntagger T <t@example.com> " + when + " +0000\n\n" +
                                            name + " notes\n"));
    r.git({"update-ref", "refs/tags/" + name, oid});
  };
  // Two tags share one second and are made in reverse name order, so the tie must be broken the
  // way git breaks it.
  tag("b", "1700000200");
  tag("a", "1700000200");
  tag("old", "1000000000");
  tag("new", "2000000000");
  // A lightweight tag has no tagger date; git's creatordate uses the date of the commit instead.
  r.git({"tag", "light"});
  // A branch with the name of a tag makes the short name ambiguous. The tag must still be listed
  // as plain "a", and the branch not at all.
  r.git({"branch", "a"});
  auto all = tags::list(handle(r));
  ASSERT_TRUE(all) << all.error().message();
  std::string ours;
  for (const auto& t : *all) ours += t.name + "\n";
  EXPECT_EQ(ours, r.git({"for-each-ref", "--sort=-creatordate", "--format=%(refname:lstrip=2)",
                         "refs/tags"}));
}

TEST(TagsCreate, AnnotatedOrLightweightByMessage) {
  TestRepo r;
  std::string first = r.commit("first commit", {{"a.txt", "a\n"}});
  std::string second = r.commit("second commit", {{"a.txt", "b\n"}});
  auto repo = handle(r);

  // Blank space around the message is cut, while the blank line inside stays. The stored text ends
  // in one newline and for-each-ref adds another, hence the two at the end of the expected output.
  ASSERT_TRUE(tags::create(repo, "v1", first, std::string("\n  Release one\n\nBody\n  \n")));
  // A message of blanks alone counts as no message, so this makes a lightweight tag.
  ASSERT_TRUE(tags::create(repo, "light", "HEAD", std::string(" \n\t ")));
  ASSERT_TRUE(tags::create(repo, "bare", second, std::nullopt));

  EXPECT_EQ(r.git({"cat-file", "-t", "refs/tags/v1"}), "tag\n");
  EXPECT_EQ(r.git({"for-each-ref", "--format=%(contents)", "refs/tags/v1"}),
            "Release one\n\nBody\n\n");
  EXPECT_EQ(r.git({"cat-file", "-t", "refs/tags/light"}), "commit\n");

  auto all = tags::list(repo);
  ASSERT_TRUE(all) << all.error().message();
  // The pointer leads into all, which therefore has to outlive v1 and light.
  const auto* v1 = find(*all, "v1");
  ASSERT_TRUE(v1);
  EXPECT_TRUE(v1->annotated);
  EXPECT_EQ(v1->oid, first);  // the commit, not the tag object
  EXPECT_EQ(v1->message, "Release one");
  EXPECT_EQ(v1->tagger, "Test Committer");
  EXPECT_TRUE(v1->time);
  const auto* light = find(*all, "light");
  ASSERT_TRUE(light);
  EXPECT_FALSE(light->annotated);
  EXPECT_EQ(light->oid, second);
  EXPECT_FALSE(light->message);  // git prints the commit subject here
  EXPECT_FALSE(light->tagger);

  // A name already in use is an error from git; the existing tag is not moved to the second
  // commit.
  auto exists = tags::create(repo, "v1", second, std::nullopt);
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().code(), "git");
}

TEST(TagsCreate, NeverWaitsForAnEditor) {
  // With tag.gpgSign even a lightweight tag asks an editor for a message;
  // the user's editor (here one that leaves a mark) must never be started.
  TestRepo r;
  r.commit("first", {{"a.txt", "a\n"}});
  r.git({"config", "tag.gpgSign", "true"});
  const std::string mark = (r.path() / "editor-ran").string();
  const char* saved = std::getenv("GIT_EDITOR");
  // The value is copied because the setenv below may invalidate the pointer that getenv returned.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  // This editor leaves its mark and then fails, so git would give up on the tag instead of waiting
  // for input.
  setenv("GIT_EDITOR", ("touch '" + mark + "' && false").c_str(), 1);
  auto got = tags::create(handle(r), "v1", "HEAD", std::nullopt);
  // The environment belongs to the whole process, so it is put back before the checks, and a
  // failing one can't leak the fake editor into later tests.
  if (old) {
    setenv("GIT_EDITOR", old->c_str(), 1);
  } else {
    unsetenv("GIT_EDITOR");
  }
  EXPECT_FALSE(got);  // no message, so git refuses the signed tag
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_EQ(trimmed(r.git({"tag", "--list"})), "");
}

TEST(TagsCreate, NoNameOrTargetBecomesAnOption) {
  TestRepo r;
  std::string first = r.commit("first", {{"a.txt", "a\n"}});
  r.commit("second", {{"a.txt", "b\n"}});
  auto repo = handle(r);
  ASSERT_TRUE(tags::create(repo, "v1", first, std::nullopt));

  // "-f" passes git's ref-name check as refs/tags/-f; as a tag name it would
  // turn `tag NAME v1` into `tag -f v1` and silently move v1 to HEAD.
  for (std::string bad : {"-f", "--force", "-d", "a b", "a..b", ""}) {
    // Both forms are tried because a message leads to an annotated tag and no message to a
    // lightweight one; a bad name must be stopped on either way.
    for (auto message : {std::optional<std::string>{}, std::optional<std::string>("note")}) {
      auto got = tags::create(repo, bad, "v1", message);
      ASSERT_FALSE(got) << bad;
      EXPECT_EQ(got.error().message(), "\u201c" + bad + "\u201d isn't a valid tag name.");
    }
  }
  for (std::string target : {"-f", "--delete"}) {
    EXPECT_FALSE(tags::create(repo, "v2", target, std::nullopt)) << target;
    EXPECT_FALSE(tags::create(repo, "v2", target, std::string("note"))) << target;
  }
  // HEAD is at the second commit by now, so v1 still being at the first shows that no call moved
  // it.
  EXPECT_EQ(trimmed(r.git({"rev-parse", "refs/tags/v1"})), first);
  EXPECT_EQ(trimmed(r.git({"tag", "--list"})), "v1");
}

TEST(TagsDelete, UndoRestoresTheSameTagObject) {
  TestRepo r;
  r.commit("first", {{"a.txt", "a\n"}});
  auto repo = handle(r);
  ASSERT_TRUE(tags::create(repo, "v1", "HEAD", std::string("Release one")));
  // For an annotated tag this is the id of the tag object, not of the commit. Finding the same id
  // after the undo proves the old object came back and no new tag was written.
  std::string object = trimmed(r.git({"rev-parse", "refs/tags/v1"}));

  auto entry = tags::delete_tag(repo, "v1");
  ASSERT_TRUE(entry) << entry.error().message();
  // The outer check says the deletion worked, the inner one that an undo entry came with it.
  ASSERT_TRUE(*entry);
  EXPECT_EQ((*entry)->label, "Delete tag v1");
  EXPECT_EQ(r.git({"tag", "--list"}), "");
  ASSERT_TRUE(undo::undo(repo, (*entry)->id));
  EXPECT_EQ(trimmed(r.git({"rev-parse", "refs/tags/v1"})), object);
  EXPECT_EQ(r.git({"for-each-ref", "--format=%(contents:subject) %(taggername)", "refs/tags/v1"}),
            "Release one Test Committer\n");

  auto missing = tags::delete_tag(repo, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "git");
  // git tag knows both words as options for listing. Taken as names they must fail, and v1 must
  // survive.
  for (std::string bad : {"-l", "--list"}) EXPECT_FALSE(tags::delete_tag(repo, bad)) << bad;
  EXPECT_EQ(trimmed(r.git({"tag", "--list"})), "v1");
}

TEST(TagsPush, PushesOneTagToTheDefaultRemote) {
  TestRepo origin(true);
  TestRepo r;
  r.commit("first", {{"a.txt", "a\n"}});
  auto repo = handle(r);
  ASSERT_TRUE(tags::create(repo, "v1", "HEAD", std::string("one")));
  // The second tag is there to show that pushing v1 leaves other tags at home.
  ASSERT_TRUE(tags::create(repo, "v2", "HEAD", std::nullopt));

  auto none = tags::push(repo, "v1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "This repo has no remote. Add one, then push.");

  r.git({"remote", "add", "origin", origin.str()});
  ASSERT_TRUE(tags::push(repo, "v1"));
  EXPECT_EQ(origin.git({"tag", "--list"}), "v1\n");
  // Equal ids mean that the annotated tag object itself arrived, not just the commit it points to.
  EXPECT_EQ(origin.git({"rev-parse", "refs/tags/v1"}), r.git({"rev-parse", "refs/tags/v1"}));
  // "--all" or "--tags" as a tag name would push everything.
  for (std::string bad : {"--all", "--tags", "--mirror"}) EXPECT_FALSE(tags::push(repo, bad));
  EXPECT_EQ(origin.git({"tag", "--list"}), "v1\n");
  // The commit travels with the tag, but no branch may appear on the remote.
  EXPECT_EQ(origin.git({"for-each-ref", "refs/heads"}), "");
}

}  // namespace
}  // namespace corvalent
