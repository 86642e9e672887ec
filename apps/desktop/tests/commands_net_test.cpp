// ctest-label: unit
#include <gtest/gtest.h>

#include "calls.hpp"

namespace corvalent {
namespace {

using commands::Json;
using testing::call;
using testing::MemoryHandle;
using testing::TestDb;

// Runs the update and analytics commands by name through call() and compares each reply with an
// exact record or text, then looks in the store for what the command kept. SetUp takes the state
// from the test database and hands it to the app handle, so a command and the test's store() see
// the same data. A test may take the state away again to see how commands answer without it.
class NetCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = db_.state();
    app_ = std::make_shared<MemoryHandle>();
    app_->set_state(state_);
  }
  // The handle lets go of the state while db_ still exists. Members are destroyed in reverse
  // order, so app_ and state_ also go before the database they came from.
  void TearDown() override { app_->set_state(nullptr); }
  const store::Store& store() const { return state_->store(); }

  TestDb db_;
  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<MemoryHandle> app_;
};

TEST_F(NetCommands, ADefaultBuildNeitherUpdatesNorSendsEvents) {
  // Both commands must be known (handled) and still fail with this same record, so a page can tell
  // "not configured" from an unknown command.
  const Json not_configured = {{"code", "notConfigured"},
                               {"message", "This build of Corvalent doesn't check for updates."}};
  for (const char* name : {"check_for_update", "install_update"}) {
    auto out = call(app_, name);
    ASSERT_TRUE(out.handled) << name;
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.value, not_configured) << name;
  }

  // The command takes no such argument. An extra key must not make the call fail.
  auto settings = call(app_, "analytics_settings", Json{{"ignored", true}});
  ASSERT_TRUE(settings.ok) << settings.json;
  EXPECT_EQ(settings.json, R"({"enabled":false,"available":false,"service":null})");

  // Opting in is kept, but without a service no event and no install id exist.
  auto on = call(app_, "set_analytics_enabled", Json{{"enabled", true}});
  ASSERT_TRUE(on.ok) << on.json;
  EXPECT_EQ(on.json, R"({"enabled":true,"available":false,"service":null})");
  // On is stored as "1". Off is stored as no value at all, which is why the check after opting out
  // expects nullopt and not "0".
  EXPECT_EQ(store().value("analytics.enabled"), "1");
  auto tracked = call(app_, "track", Json{{"event", "app_opened"}, {"properties", Json::object()}});
  ASSERT_TRUE(tracked.ok) << tracked.json;
  EXPECT_EQ(tracked.json, "null");
  EXPECT_EQ(store().value("analytics.installId"), std::nullopt);

  // No install id was made above, so one is planted to show that opting out removes the id along
  // with the setting.
  ASSERT_TRUE(store().set_value("analytics.installId", "cvt_old"));
  auto off = call(app_, "set_analytics_enabled", Json{{"enabled", false}});
  ASSERT_TRUE(off.ok) << off.json;
  EXPECT_EQ(off.json, R"({"enabled":false,"available":false,"service":null})");
  EXPECT_EQ(store().value("analytics.enabled"), std::nullopt);
  EXPECT_EQ(store().value("analytics.installId"), std::nullopt);
}

TEST_F(NetCommands, ArgumentsThatCannotBeDecodedAreRejected) {
  // Starts opted in, so that a rejected set_analytics_enabled which still wrote or cleared the
  // setting would show in the last check.
  ASSERT_TRUE(store().set_value("analytics.enabled", "1"));
  // A row has one bad argument: `key` is the one the error must name, `reason` the text after the
  // colon. A missing key and a value of the wrong type give different reasons.
  const struct {
    const char* name;
    Json args;
    const char* key;
    const char* reason;
  } cases[] = {
      {"track", Json{{"properties", Json::object()}}, "event",
       "command track missing required key event"},
      {"track", Json{{"event", 3}, {"properties", Json::object()}}, "event",
       "invalid type: integer `3`, expected a string"},
      {"track", Json{{"event", "app_opened"}}, "properties",
       "command track missing required key properties"},
      {"track", Json{{"event", "app_opened"}, {"properties", nullptr}}, "properties",
       "invalid type: null, expected a map"},
      {"track", Json{{"event", "app_opened"}, {"properties", Json::array({1})}}, "properties",
       "invalid type: sequence, expected a map"},
      {"track", Json{{"event", "app_opened"}, {"properties", "x"}}, "properties",
       "invalid type: string \"x\", expected a map"},
      {"set_analytics_enabled", Json::object(), "enabled",
       "command set_analytics_enabled missing required key enabled"},
      {"set_analytics_enabled", Json{{"enabled", "1"}}, "enabled",
       "invalid type: string \"1\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto out = call(app_, c.name, c.args);
    ASSERT_TRUE(out.handled) << c.name;
    EXPECT_FALSE(out.ok) << c.args.dump();
    // The error is a bare string, not a record with a code. The second row gives: invalid args
    // `event` for command `track`: invalid type: integer `3`, expected a string.
    EXPECT_EQ(out.value, Json(std::string("invalid args `") + c.key + "` for command `" + c.name +
                              "`: " + c.reason))
        << c.args.dump();
  }
  EXPECT_EQ(store().value("analytics.enabled"), "1");
}

TEST_F(NetCommands, AnalyticsCommandsNeedTheState) {
  app_->set_state(nullptr);
  for (const char* name : {"analytics_settings", "set_analytics_enabled", "track"}) {
    // One argument object serves the three commands, each of which has to answer with the
    // missing-state error made for its own name.
    auto out = call(app_, name, Json{{"enabled", true}, {"event", "x"}, {"properties", {}}});
    ASSERT_TRUE(out.handled) << name;
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.json, commands::state_missing_json(name)) << name;
  }
}

}  // namespace
}  // namespace corvalent
