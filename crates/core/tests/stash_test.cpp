// ctest-label: git
#include "corvalent/stash.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "corvalent/undo.hpp"
#include "test_repo.hpp"

namespace corvalent {
namespace {

using testing::handle;
using testing::TestRepo;

TEST(StashParse, ReadsSelectorsAndSkipsTheRest) {
  std::string out;
  auto line = [&](std::vector<std::string> f) {
    for (std::size_t i = 0; i < f.size(); ++i) out += (i ? std::string(1, '\0') : "") + f[i];
    out += "\r\n";
  };
  line({"stash@{0}", "aaaa", "1700000000", "On main: wip", "extra"});
  line({"stash@{+1}", "bbbb", "later", "WIP on main: x"});
  line({"stash@{4294967296}", "cccc", "1", "too big"});
  line({"stash@{2}x", "dddd", "1", "trailing"});
  line({"refs/stash", "eeee", "1", "not a selector"});
  line({"stash@{3}", "ffff", "1"});
  auto all = stash::parse_list(out);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].index, 0u);
  EXPECT_EQ(all[0].oid, "aaaa");
  EXPECT_EQ(all[0].time, 1700000000);
  EXPECT_EQ(all[0].message, "On main: wip");
  EXPECT_EQ(all[1].index, 1u);
  EXPECT_EQ(all[1].time, 0);

  // git's bytes as they are: a message that isn't UTF-8 reads with U+FFFD,
  // and a last line may lack its line feed.
  using namespace std::string_literals;
  auto raw = stash::parse_list("stash@{0}\0aaaa\0"s + "1\0bad \xff byte\n"s + "stash@{1}\0bbbb\0"s +
                               "2\0last"s);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].message, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(raw[0].time, 1);
  EXPECT_EQ(raw[1].message, "last");
  EXPECT_EQ(raw[1].oid, "bbbb");
}

struct Dirty {
  TestRepo r;
  repo::Repo repo;
  Dirty() : repo(handle(r)) { r.commit("first", {{"a.txt", "one\n"}}); }
  // The commit of stash@{index} as git names it now.
  std::string at(std::uint32_t index) {
    auto oid = r.git({"rev-parse", fmt::format("stash@{{{}}}", index)});
    while (!oid.empty() && oid.back() == '\n') oid.pop_back();
    return oid;
  }
};

// Every entry of the stash's reflog is a row, newest first with its own
// index, its commit and the commit's time (not the reflog's: a stash stored
// back by undo keeps the time it was made); git's bytes that aren't UTF-8
// read as U+FFFD.
TEST(StashList, ListsEveryReflogEntryWithItsCommitsTime) {
  Dirty d;
  d.r.write("a.txt", "two\n");
  ASSERT_TRUE(stash::push(d.repo, std::string("first")));
  const std::string oid = d.at(0);
  constexpr int kRows = 300;
  constexpr int kBad = 123;
  // Long rows of two-byte characters: git's buffered writes cut rows, and
  // characters, anywhere between our reads.
  auto text = [](int i) {
    std::string t = fmt::format("On main: row {} ", i);
    for (int k = 0; k < 40 + i % 7; ++k) t += "\xc3\xa9";
    return t;
  };
  std::string log;
  std::string prev(40, '0');
  for (int i = 0; i < kRows; ++i) {
    std::string message = i == kBad ? "On main: bad \xff byte" : text(i);
    log += fmt::format("{} {} A U Thor <a@example.com> {} +0000\t{}\n", prev, oid, 1600000000 + i,
                       message);
    prev = oid;
  }
  testing::write_file(d.r.path() / ".git" / "logs" / "refs" / "stash", log);

  std::vector<stash::StashEntry> streamed;
  ASSERT_TRUE(stash::each(d.repo, [&](const stash::StashEntry& e) { streamed.push_back(e); }));
  auto all = stash::list(d.repo);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), std::size_t{kRows});
  ASSERT_EQ(streamed.size(), std::size_t{kRows});
  const auto when = std::stoll(d.r.git({"show", "-s", "--format=%ct", oid}));
  for (std::uint32_t i = 0; i < kRows; ++i) {
    const auto& e = (*all)[i];
    ASSERT_EQ(e.index, i);
    EXPECT_EQ(e.oid, oid);
    EXPECT_EQ(e.time, when);
    const int row = kRows - 1 - static_cast<int>(i);
    EXPECT_EQ(e.message, row == kBad ? "On main: bad \xEF\xBF\xBD byte" : text(row));
    EXPECT_EQ(streamed[i].index, e.index);
    EXPECT_EQ(streamed[i].message, e.message);
  }
}

TEST(StashPush, StashesUntrackedFilesAndPassesTheMessage) {
  Dirty d;
  EXPECT_TRUE(stash::list(d.repo)->empty());

  d.r.write("a.txt", "two\n");
  d.r.write("new.txt", "new\n");
  ASSERT_TRUE(stash::push(d.repo, std::string("  keep me  ")));
  EXPECT_EQ(d.r.git({"status", "--porcelain"}), "");

  // A blank message gives git's own; one that looks like an option stays a
  // message.
  d.r.write("a.txt", "three\n");
  ASSERT_TRUE(stash::push(d.repo, std::string("   ")));
  d.r.write("a.txt", "four\n");
  ASSERT_TRUE(stash::push(d.repo, std::string("--patch")));

  auto all = stash::list(d.repo);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].message, "On main: --patch");
  EXPECT_EQ((*all)[1].message, "WIP on main: " + d.r.head().substr(0, 7) + " first");
  // git tidies the reflog subject; the stash commit keeps the message as given.
  EXPECT_EQ((*all)[2].message, "On main: keep me");
  EXPECT_EQ(d.r.git({"show", "-s", "--format=%B", "stash@{2}"}), "On main:   keep me  \n");
  EXPECT_EQ((*all)[2].index, 2u);
  EXPECT_EQ((*all)[0].time, 1700000060);
}

// git succeeds with "No local changes to save" when it made no stash: that is
// refused. Untracked files are stashed, so they alone are something to stash;
// ignored files are not.
TEST(StashPush, RefusesWhenThereIsNothingToStash) {
  Dirty d;
  d.r.write(".gitignore", "*.log\n");
  d.r.git({"add", ".gitignore"});
  d.r.git({"commit", "-q", "-m", "ignore logs"});
  d.r.write("build.log", "ignored\n");
  for (const auto& message : {std::optional<std::string>{}, std::optional<std::string>{"m"}}) {
    auto nothing = stash::push(d.repo, message);
    ASSERT_FALSE(nothing);
    EXPECT_TRUE(nothing.error().is<error::Invalid>());
    EXPECT_EQ(nothing.error().message(), "There are no local changes to stash.");
  }
  EXPECT_TRUE(stash::list(d.repo)->empty());

  d.r.write("new.txt", "untracked only\n");
  ASSERT_TRUE(stash::push(d.repo, std::nullopt));
  EXPECT_EQ(stash::list(d.repo)->size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(d.r.path() / "new.txt"));
  EXPECT_TRUE(std::filesystem::exists(d.r.path() / "build.log"));
}

TEST(StashApply, ApplyKeepsPopRemovesAndUndoStoresItBack) {
  Dirty d;
  d.r.write("a.txt", "older\n");
  ASSERT_TRUE(stash::push(d.repo, std::string("older")));
  d.r.write("new.txt", "untracked\n");
  ASSERT_TRUE(stash::push(d.repo, std::string("newer")));
  auto before = stash::list(d.repo);
  ASSERT_TRUE(before);

  ASSERT_TRUE(stash::apply(d.repo, 0, d.at(0), false));
  EXPECT_EQ(d.r.read("new.txt"), "untracked\n");
  EXPECT_EQ(stash::list(d.repo)->size(), 2u);
  EXPECT_TRUE(undo::list(d.repo).empty());
  d.r.git({"clean", "-fdq"});

  ASSERT_TRUE(stash::apply(d.repo, 0, d.at(0), true));
  EXPECT_EQ(d.r.read("new.txt"), "untracked\n");
  auto after = stash::list(d.repo);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].message, "On main: older");
  auto entries = undo::list(d.repo);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "Pop stash");

  ASSERT_TRUE(undo::undo(d.repo, entries[0].id));
  auto back = stash::list(d.repo);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].oid, (*before)[0].oid);
  EXPECT_EQ((*back)[0].message, "On main: newer");
}

TEST(StashApply, ChecksTheIndexAndStopsOnConflicts) {
  Dirty d;
  d.r.write("a.txt", "stashed\n");
  ASSERT_TRUE(stash::push(d.repo, std::string("one")));
  d.r.write("a.txt", "stashed two\n");
  ASSERT_TRUE(stash::push(d.repo, std::string("two")));

  for (bool pop : {false, true}) {
    auto gone = stash::apply(d.repo, 2, "0123456789abcdef0123456789abcdef01234567", pop);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "That stash no longer exists.");
  }
  auto gone = stash::drop(d.repo, 7, "0123456789abcdef0123456789abcdef01234567");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "That stash no longer exists.");

  // A pop into a conflicting commit fails and records nothing.
  d.r.commit("other", {{"a.txt", "committed\n"}});
  auto conflict = stash::apply(d.repo, 0, d.at(0), true);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code(), "conflict");
  // Our sentence leads; git's lines follow as lines, without the advice
  // git status gives for commands typed at a prompt.
  std::string message = conflict.error().message();
  EXPECT_TRUE(
      message.starts_with("Some files conflict with the stash. Resolve them in Changes; "
                          "the stash is still saved.\n"))
      << message;
  EXPECT_NE(message.find("\nCONFLICT (content): Merge conflict in a.txt\n"), std::string::npos)
      << message;
  EXPECT_EQ(message.find("(use \""), std::string::npos) << message;
  EXPECT_EQ(message.find("\n\n"), std::string::npos) << message;
  EXPECT_EQ(stash::list(d.repo)->size(), 2u);
  EXPECT_TRUE(undo::list(d.repo).empty());
}

TEST(StashDrop, DropThenUndoBringsItBackFirst) {
  Dirty d;
  d.r.write("a.txt", "first\n");
  ASSERT_TRUE(stash::push(d.repo, std::string("first")));
  d.r.write("a.txt", "second\n");
  ASSERT_TRUE(stash::push(d.repo, std::string("second")));
  auto before = stash::list(d.repo);

  ASSERT_TRUE(stash::drop(d.repo, 1, d.at(1)));
  auto after = stash::list(d.repo);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].message, "On main: second");

  // Undo stores a stash back as the newest one.
  ASSERT_TRUE(stash::drop(d.repo, 0, d.at(0)));
  EXPECT_TRUE(stash::list(d.repo)->empty());
  auto entries = undo::list(d.repo);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "Drop stash");

  ASSERT_TRUE(undo::undo(d.repo, entries[1].id));
  auto back = stash::list(d.repo);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].index, 0u);
  EXPECT_EQ((*back)[0].oid, (*before)[1].oid);
  EXPECT_EQ((*back)[0].message, "On main: first");
}

// The caller names the stash it listed by index and commit; a push (or drop)
// from outside between the listing and the action shifts the indexes, and
// acting by index alone would hit the neighbour.
TEST(StashMoved, EveryActionRefusesAStashThatShiftedAndTouchesNothing) {
  Dirty d;
  for (const char* m : {"old", "mid", "new"}) {
    d.r.write("a.txt", fmt::format("{}\n", m));
    ASSERT_TRUE(stash::push(d.repo, std::string(m)));
  }
  auto listed = stash::list(d.repo);
  ASSERT_TRUE(listed);
  const auto& mid = (*listed)[1];
  ASSERT_EQ(mid.message, "On main: mid");

  // From outside: a fourth stash becomes stash@{0}; "mid" is now stash@{2}.
  d.r.write("a.txt", "outside\n");
  d.r.git({"stash", "push", "-q", "-m", "outside"});
  const std::string all_before = d.r.git({"stash", "list", "--format=%H"});

  struct Case {
    const char* name;
    std::function<Result<void>()> run;
  };
  const Case cases[] = {
      {"drop", [&] { return stash::drop(d.repo, mid.index, mid.oid); }},
      {"apply", [&] { return stash::apply(d.repo, mid.index, mid.oid, false); }},
      {"pop", [&] { return stash::apply(d.repo, mid.index, mid.oid, true); }},
  };
  for (const auto& c : cases) {
    auto refused = c.run();
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), "That stash has moved. Refresh and try again.") << c.name;
    EXPECT_EQ(d.r.git({"stash", "list", "--format=%H"}), all_before) << c.name;
    EXPECT_EQ(d.r.git({"status", "--porcelain"}), "") << c.name;
  }
  EXPECT_TRUE(undo::list(d.repo).empty());

  // The stash where it is now, by its commit, is the one dropped.
  ASSERT_TRUE(stash::drop(d.repo, 2, mid.oid));
  auto left = stash::list(d.repo);
  ASSERT_EQ(left->size(), 3u);
  for (const auto& e : *left) EXPECT_NE(e.oid, mid.oid);
  EXPECT_EQ((*left)[2].message, "On main: old");
  auto entries = undo::list(d.repo);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(undo::undo(d.repo, entries[0].id));
  EXPECT_EQ(d.at(0), mid.oid);
}

}  // namespace
}  // namespace corvalent
