// ctest-label: unit
#include "corvalent/desktop/recent.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "memory_app.hpp"
#include "raw_db.hpp"

namespace corvalent {
namespace {

namespace fs = std::filesystem;
using recent::Recent;
using recent::RecentRepo;
using testing::RawDb;
using testing::TempDir;
using testing::TestDb;

Recent open_recent(const TestDb& db) {
  auto r = Recent::open(db.path());
  EXPECT_TRUE(r);
  return std::move(*r);
}

// Keeps the order of the list, so comparing its result checks the sorting as well as which rows
// are there.
std::vector<std::string> paths(const std::vector<RecentRepo>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.path);
  return out;
}

// Whole seconds since the epoch, the unit opened_at is compared in below.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(Recent, TouchKeepsOneRowPerLocationWithTheLatestNameAndTime) {
  TestDb db;
  TempDir repo;
  Recent r = open_recent(db);
  EXPECT_TRUE(r.list().empty());
  // The clock is read on either side of both touches. The bounds are inclusive because all the
  // readings may fall within one second.
  std::int64_t before = now_seconds();
  r.touch(repo.str(), "first");
  r.touch(repo.str(), "second");
  std::int64_t after = now_seconds();
  auto list = r.list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, repo.str());
  EXPECT_EQ(list[0].name, "second");
  EXPECT_GE(list[0].opened_at, before);
  EXPECT_LE(list[0].opened_at, after);
  // Counts the rows in the table itself: list() leaves some rows out, so its size alone can't show
  // that no second row was stored.
  RawDb raw(db.path());
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM recent"), std::vector<std::string>{"1"});
}

TEST(Recent, AReadWhileAnOpeningIsPendingWaitsForItsRecord) {
  TestDb db;
  TempDir repo;
  Recent r = open_recent(db);
  std::atomic<bool> reading{false};
  // Must stay outside the block. A future from std::async waits in its destructor, and one
  // declared after held would be destroyed before it, waiting for a read that is itself waiting
  // for held to go.
  std::future<std::vector<RecentRepo>> read;
  {
    auto touch = r.touch_after(repo.str(), "pending");
    // Moved: the record is made once, by the one that holds it.
    auto held = std::move(touch);
    read = std::async(std::launch::async, [&] {
      // Set before list() is called, so the loop below shows only that the thread has started.
      // Either order passes: a read that begins after held is gone finds the record already made.
      reading = true;
      return r.list();
    });
    while (!reading) std::this_thread::yield();
  }
  auto list = read.get();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "pending");
  RawDb raw(db.path());
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM recent"), std::vector<std::string>{"1"});
}

TEST(Recent, ListsTheTwentyNewestThatStillExist) {
  TestDb db;
  TempDir root;
  Recent r = open_recent(db);
  RawDb raw(db.path());
  std::vector<std::string> made;
  // Times run from 1000 to 1024, so repo24 is the newest and repo0 the oldest.
  for (int i = 0; i < 25; ++i) {
    auto dir = root.path() / ("repo" + std::to_string(i));
    fs::create_directory(dir);
    made.push_back(dir.string());
    raw.exec("INSERT INTO recent (path, name, opened_at) VALUES (?1, ?2, ?3)",
             {dir.string(), "repo", std::to_string(1000 + i)});
  }
  // Reversed, the first twenty are repo24 down to repo5.
  std::vector<std::string> newest(made.rbegin(), made.rbegin() + 20);
  EXPECT_EQ(paths(r.list()), newest);

  // A deleted folder is left out, and no older row takes its place.
  fs::rename(made[22], root.path() / "moved");
  auto without = newest;
  // repo22 is among the newest twenty, so nineteen paths remain and repo4 must not move up: the
  // limit is applied before missing folders are dropped.
  std::erase(without, made[22]);
  EXPECT_EQ(paths(r.list()), without);
  // Once the folder is back its entry returns, which shows that list() only hides the row of a
  // missing folder and doesn't delete it.
  fs::rename(root.path() / "moved", made[22]);
  EXPECT_EQ(paths(r.list()), newest);

  // A file counts; a link is followed to what it names.
  TestDb db2;
  // A fresh database with five rows, so the limit of twenty plays no part here.
  Recent r2 = open_recent(db2);
  RawDb raw2(db2.path());
  testing::write_file(root.path() / "file", "x");
  fs::create_symlink(root.path() / "nowhere", root.path() / "dangling");
  fs::create_symlink(made[0], root.path() / "link");
  // Times fall from 5 to 1, so the rows that survive come back in this order. The ssh location is
  // kept although nothing local has that name, while the missing relative path and the dangling
  // link are dropped.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {(root.path() / "file").string(), "5"},
      {(root.path() / "dangling").string(), "4"},
      {(root.path() / "link").string(), "3"},
      {"ssh://unreachable.invalid/srv/app", "2"},
      {"relative/missing", "1"},
  };
  for (const auto& [p, t] : rows) {
    raw2.exec("INSERT INTO recent (path, name, opened_at) VALUES (?1, 'n', ?2)", {p, t});
  }
  EXPECT_EQ(paths(r2.list()), (std::vector<std::string>{(root.path() / "file").string(),
                                                        (root.path() / "link").string(),
                                                        "ssh://unreachable.invalid/srv/app"}));
}

TEST(Recent, SkipsRowsWithColumnsOfAnotherKind) {
  TestDb db;
  TempDir repo;
  Recent r = open_recent(db);
  r.touch(repo.str(), "good");
  RawDb raw(db.path());
  // Both added paths differ as text from the good row's but lead to the same existing folder, so
  // neither row can be dropped because its folder is missing. This one has a word for its time.
  raw.exec("INSERT INTO recent (path, name, opened_at) VALUES (?1, 'n', 'later')",
           {repo.str() + "/."});
  // Here the time is a valid number and the name is a blob, so the name alone must rule the row
  // out.
  raw.exec("INSERT INTO recent (path, name, opened_at) VALUES (?1, x'00ff', 5)",
           {repo.str() + "/"});
  auto list = r.list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "good");
}

}  // namespace
}  // namespace corvalent
