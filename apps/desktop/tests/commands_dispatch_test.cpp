// ctest-label: unit
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <thread>

#include "calls.hpp"
#include "corvalent/desktop/commands/location.hpp"
#include "corvalent/desktop/commands/runtime.hpp"

namespace corvalent {
namespace {

using commands::Json;
using testing::call;
using testing::MemoryHandle;
using testing::TestDb;

// Checks how commands are found by name, how their arguments are decoded, how typed locations are
// expanded and how the worker pool grows. The fixture's tests send a name and JSON arguments
// through call, or a Request straight to invoke_handler, and compare the exact reply text, so
// rewording an error fails here. Each test gets its own handle carrying the state of a test
// database. The last two tests use no fixture: one calls resolve_location directly and changes
// HOME for the whole process, the other drives a Runtime of its own.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<MemoryHandle>();
    // Must come before a command that needs the state: on a handle without it, status is rejected
    // even with good arguments.
    app_->set_state(db_.state());
  }
  TestDb db_;
  std::shared_ptr<MemoryHandle> app_;
};

TEST_F(Dispatch, EveryNameReachesItsBodyAndNoOtherNameIsHandled) {
  // With no arguments each body rejects its first key: proof that it ran.
  const std::pair<const char*, const char*> first_keys[] = {
      {"repo_info", "repo"},    {"open_repo", "path"},         {"log_page", "repo"},
      {"log_row_of", "repo"},   {"log_search", "repo"},        {"file_history", "repo"},
      {"blame", "repo"},        {"commit_detail", "repo"},     {"commit_file_diff", "repo"},
      {"status", "repo"},       {"file_diff", "repo"},         {"stage_hunk", "repo"},
      {"unstage_hunk", "repo"}, {"stage_files", "repo"},       {"unstage_files", "repo"},
      {"commit", "repo"},       {"resolve_location", "input"},
  };
  for (const auto& [name, key] : first_keys) {
    auto out = call(app_, name);
    // A known name with bad arguments is handled but not ok; an unknown name is not handled at
    // all.
    ASSERT_TRUE(out.handled) << name;
    EXPECT_FALSE(out.ok) << name;
    // For repo_info this gives "invalid args `repo` for command `repo_info`: command repo_info
    // missing required key repo".
    EXPECT_EQ(out.value, Json(std::string("invalid args `") + key + "` for command `" + name +
                              "`: command " + name + " missing required key " + key));
  }
  // These two succeed without arguments, so they can't prove they ran by a missing key and are
  // checked by their results instead.
  auto recent = call(app_, "recent_repos");
  EXPECT_TRUE(recent.ok);
  EXPECT_EQ(recent.json, "[]");
  // A key the command doesn't know is ignored, not rejected.
  auto version = call(app_, "core_version", Json{{"ignored", 1}});
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.json, "\"1.0.1\"");

  // Names match exactly: a different case, a space or newline at either end, a shortened name and
  // an empty one all miss.
  for (const char* name : {"Status", "status ", " status", "", "statu", "core_version\n"}) {
    auto out = call(app_, name);
    EXPECT_FALSE(out.handled) << name;
    EXPECT_EQ(out.value, Json(std::string("Command ") + name + " not found"));
  }
}

TEST_F(Dispatch, AnImmediateCommandRepliesBeforeTheCallReturns) {
  auto reply = std::make_shared<testing::MemoryReply>();
  commands::Request req{.name = "resolve_location",
                        .args = Json{{"input", " a "}},
                        .window = "main",
                        .app = app_,
                        .reply = reply};
  ASSERT_TRUE(commands::invoke_handler(req));
  ASSERT_TRUE(reply->settled());
  // A zero wait is enough because the reply has already settled. The value is JSON text, so the
  // trimmed input comes back with its quotes.
  EXPECT_EQ(reply->wait(std::chrono::seconds(0))->second, "\"a\"");
}

TEST_F(Dispatch, WithoutTheStateACommandIsRejected) {
  auto bare = std::make_shared<MemoryHandle>();
  // The arguments are valid, so the missing state is the only reason left to reject the call.
  auto out = call(bare, "status", Json{{"repo", "/x"}});
  EXPECT_EQ(out.value, Json("state not managed for field `state` on command `status`. You must "
                            "call `.manage()` before using this command"));
}

TEST_F(Dispatch, ArgumentsAreDecodedInOrderAndTheFirstBadOneReported) {
  struct Case {
    const char* command;
    Json args;
    std::string reason;  // after "invalid args `key` for command `command`: "
    const char* key;
  };
  // Rows with two bad values pin the order: offset -1 is reported although limit 1.5 is bad too,
  // and with offset 0 the limit is reached. A fault inside a value is reported under its top-level
  // key, so a bad `since` names `filter`. Arguments sent as an array count as a missing key.
  const Case cases[] = {
      {"status", Json{{"repo", nullptr}}, "invalid type: null, expected a string", "repo"},
      {"status", Json{{"repo", 5}}, "invalid type: integer `5`, expected a string", "repo"},
      {"status", Json{{"repo", true}}, "invalid type: boolean `true`, expected a string", "repo"},
      {"status", Json{{"repo", Json::array()}}, "invalid type: sequence, expected a string",
       "repo"},
      {"status", Json::array({"x"}), "command status missing required key repo", "repo"},
      {"log_page", Json{{"repo", "/x"}, {"offset", -1}, {"limit", 1.5}},
       "invalid value: integer `-1`, expected usize", "offset"},
      {"log_page", Json{{"repo", "/x"}, {"offset", 0}, {"limit", 1.5}},
       "invalid type: floating point `1.5`, expected usize", "limit"},
      {"log_page", Json{{"repo", 1}, {"offset", -1}},
       "invalid type: integer `1`, expected a string", "repo"},
      {"stage_hunk", Json{{"repo", "/x"}, {"path", "a"}, {"hunk", "0"}},
       "invalid type: string \"0\", expected usize", "hunk"},
      {"stage_hunk", Json{{"repo", "/x"}, {"path", "a"}, {"hunk", 0}, {"expect", 1}},
       "invalid type: integer `1`, expected a string", "expect"},
      {"stage_files", Json{{"repo", "/x"}, {"paths", Json::array({"a", 1})}},
       "invalid type: integer `1`, expected a string", "paths"},
      {"stage_files", Json{{"repo", "/x"}, {"paths", nullptr}},
       "invalid type: null, expected a sequence", "paths"},
      {"file_diff", Json{{"repo", "/x"}, {"path", "a"}, {"side", "both"}},
       "unknown variant `both`, expected `unstaged` or `staged`", "side"},
      {"commit", Json{{"repo", "/x"}, {"message", "m"}, {"amend", nullptr}},
       "invalid type: null, expected a boolean", "amend"},
      {"commit", Json{{"repo", "/x"}, {"message", "m"}, {"amend", false}, {"force", "yes"}},
       "invalid type: string \"yes\", expected a boolean", "force"},
      {"log_search", Json{{"repo", "/x"}, {"filter", Json{{"since", 1.5}}}},
       "invalid type: floating point `1.5`, expected i64", "filter"},
      {"log_search", Json{{"repo", "/x"}, {"filter", "text"}},
       "invalid type: string \"text\", expected struct LogFilter", "filter"},
      {"resolve_location", Json{{"input", nullptr}}, "invalid type: null, expected a string",
       "input"},
  };
  for (const auto& c : cases) {
    auto out = call(app_, c.command, c.args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, Json(std::string("invalid args `") + c.key + "` for command `" +
                              c.command + "`: " + c.reason))
        << c.command << " " << c.args.dump();
  }
}

TEST(ResolveLocation, Table) {
  const char* old = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("HOME", "/home/me", 1);
  struct Case {
    const char* input;
    const char* output;
  };
  // Only a lone ~ or a leading ~/ becomes HOME; ~me/x stays as typed. Surrounding spaces, tabs and
  // newlines are trimmed first, and a host:path without a leading slash becomes an ssh URL below
  // that host's ~.
  const Case cases[] = {
      {"  ~/src  ", "/home/me/src"},
      {"~", "/home/me"},
      {"~me/x", "~me/x"},
      {"   ", ""},
      {"\t/srv/a\n", "/srv/a"},
      {"relative", "relative"},
      {"box:src/app", "ssh://box/~/src/app"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::resolve_location(c.input), c.output) << c.input;
  unsetenv("HOME");
  // With HOME unset the ~ expands to nothing, which leaves "/src".
  EXPECT_EQ(commands::resolve_location("~/src"), "/src");
  setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace corvalent

namespace corvalent {
namespace {

TEST(Runtime, ATaskNeverWaitsForBusyWorkers) {
  commands::Runtime runtime;
  std::mutex mu;
  std::condition_variable cv;
  int blocked = 0;
  bool release = false;
  for (int i = 0; i < 6; ++i) {
    runtime.spawn([&] {
      std::unique_lock lock(mu);
      ++blocked;
      cv.notify_all();
      // Waiting gives up mu, so the other tasks can get in and be counted while this one still
      // occupies its worker.
      cv.wait(lock, [&] { return release; });
    });
  }
  // Every slow task has a worker of its own, and one more task still runs.
  std::atomic<bool> ran = false;
  runtime.spawn([&] { ran = true; });
  // The counter is a plain int guarded by mu, so the test thread must lock to read it.
  auto blocked_now = [&] {
    std::lock_guard lock(mu);
    return blocked;
  };
  EXPECT_TRUE(testing::wait_until(
      "six blocked tasks", [&] { return blocked_now() == 6; },
      [&] { return std::to_string(blocked_now()) + " blocked"; }));
  EXPECT_TRUE(testing::wait_until("the seventh task to run", [&] { return ran.load(); }));
  // Six workers are still held at this point, so the seventh task needed one more.
  EXPECT_GE(runtime.workers(), 7u);
  {
    // Set under mu so that a task between testing the flag and going to sleep can't miss the
    // notification.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // Idle workers are reused rather than new ones started.
  EXPECT_TRUE(testing::wait_until(
      "every worker to be idle", [&] { return runtime.idle() == runtime.workers(); },
      [&] {
        return std::to_string(runtime.idle()) + " of " + std::to_string(runtime.workers()) +
               " idle";
      }));
  // Counted only once all are idle: a worker still finishing its task could make the next spawn
  // start a new one. With at least seven idle, three quick tasks must leave the count unchanged.
  const auto before = runtime.workers();
  std::atomic<int> done = 0;
  for (int i = 0; i < 3; ++i) runtime.spawn([&] { ++done; });
  EXPECT_TRUE(testing::wait_until(
      "three quick tasks", [&] { return done == 3; },
      [&] { return std::to_string(done) + " done"; }));
  EXPECT_EQ(runtime.workers(), before);
}

}  // namespace
}  // namespace corvalent
