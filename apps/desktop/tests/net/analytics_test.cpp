// ctest-label: unit
#include "corvalent/analytics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "corvalent/build_settings.hpp"
#include "sqlite_values.hpp"
#include "test_server.hpp"

namespace corvalent::testing {
namespace {

using nlohmann::json;
// Checks usage events from the stored switch to the bytes that arrive at a server. The switch and
// the install id live in a settings store; prepare_event and track read them, create the id when
// the first event needs it, and build a JSON body that is posted to the service. track answers
// null whether or not anything was sent, so the tests look at the store and at the requests
// received by a local TLS server. Each test starts with its own empty store and server.
const std::string kKey(48, 'k');
// Has the same shape as a generated id, "cvt_" and 32 hex digits, but is fixed so that whole
// bodies can be compared as text.
const std::string kId = "cvt_00112233445566778899aabbccddeeff";

class Analytics : public ::testing::Test {
 protected:
  // values_ opens its file inside dir_, so dir_ must stay declared before it: members are built in
  // declaration order, whatever the initialiser list says. The same order makes the store close
  // before its folder is removed.
  Analytics() : values_(dir_.path() / "corvalent.db") {
    server_.emplace(root_.path());
    // The origin can be asked for only once the server exists, which is why the service is filled
    // in here and not by an initialiser.
    service_ = {server_->origin(), kKey};
  }
  // Writes the stored value directly, so tests of sending do not depend on set_analytics_enabled.
  // A failed ASSERT in a helper leaves only the helper; the calling test goes on with the failure
  // recorded.
  void enable() { ASSERT_TRUE(values_.set_value("analytics.enabled", "1")); }
  // The settings reply for the test's service.
  std::string settings(bool on) const {
    // Compared with dump() as text, so the order of these members matters.
    return std::string(R"({"enabled":)") + (on ? "true" : "false") +
           R"(,"available":true,"service":")" + service_.host() + R"("})";
  }

  TempDir dir_;
  TempDir root_;
  SqliteValues values_;
  std::optional<TestServer> server_;
  analytics::Service service_;
  // Trusts the test authority. Calls that leave this client out use the shared one, which refuses
  // the test server's certificate.
  http::Client client_{{.ca_file = TestPki::get().ca_file.string()}};
};

// The Settings sheet names the service by its host.
TEST(AnalyticsService, HostIsTheOriginsHost) {
  // The port is dropped as well as the scheme, and a service without an address has an empty host.
  const std::pair<const char*, const char*> cases[] = {
      {"https://events.example.com", "events.example.com"},
      {"https://events.example.com:8443", "events.example.com"},
      {"", ""},
  };
  for (const auto& [base, host] : cases) {
    EXPECT_EQ((analytics::Service{base, "k"}.host()), host) << base;
  }
}

TEST_F(Analytics, SettingsReadTheSwitchExactly) {
  struct Case {
    std::optional<std::string> stored;
    bool on;
  };
  // Only the exact text "1" means on. "true", "11" and " 1" all count as off, so a damaged or
  // hand-edited value cannot switch sending on.
  const Case cases[] = {
      {std::nullopt, false}, {"1", true},   {"true", false},
      {"11", false},         {" 1", false}, {"0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    if (c.stored) {
      ASSERT_TRUE(values_.set_value("analytics.enabled", *c.stored));
    } else {
      // Runs on a store that holds no such value yet, so deleting an absent value has to succeed.
      ASSERT_TRUE(values_.delete_value("analytics.enabled"));
    }
    EXPECT_EQ(analytics::analytics_settings(values_, service_).dump(), settings(c.on));
    // Off in any form: an event is neither sent nor given an id.
    if (!analytics::enabled(values_)) {
      EXPECT_TRUE(
          analytics::track(values_, service_, "app_launched", json::object(), &client_).is_null());
      EXPECT_FALSE(values_.value("analytics.installId"));
    }
  }
}

TEST_F(Analytics, SwitchingOffDeletesTheSwitchAndTheInstallId) {
  auto on = analytics::set_analytics_enabled(values_, service_, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->dump(), settings(true));
  EXPECT_EQ(values_.value("analytics.enabled"), "1");
  EXPECT_FALSE(values_.value("analytics.installId")) << "made only by the first event";

  // The first call makes an id and stores it; the second returns the stored one, so events of one
  // installation share it.
  auto first = analytics::install_id(values_);
  EXPECT_TRUE(std::regex_match(first, std::regex("cvt_[0-9a-f]{32}"))) << first;
  EXPECT_EQ(values_.value("analytics.installId"), first);
  EXPECT_EQ(analytics::install_id(values_), first);

  auto off = analytics::set_analytics_enabled(values_, service_, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->dump(), settings(false));
  EXPECT_FALSE(values_.value("analytics.enabled"));
  EXPECT_FALSE(values_.value("analytics.installId"));
  // Switching off again deletes nothing and still succeeds.
  EXPECT_TRUE(analytics::set_analytics_enabled(values_, service_, false));

  // Switching on again must not bring the old id back. prepare_event makes a fresh one and puts
  // that same id in the body, so events from before and after the break do not share an id.
  ASSERT_TRUE(analytics::set_analytics_enabled(values_, service_, true));
  auto body = analytics::prepare_event(values_, service_, "app_launched", json::object());
  ASSERT_TRUE(body);
  auto second = values_.value("analytics.installId");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, first);
  EXPECT_EQ(json::parse(*body)["distinct_id"], *second);
}

TEST_F(Analytics, AStoreThatCannotBeWrittenFailsTheSwitch) {
  // A second handle on the fixture's file, opened read-only. Both directions need a write, so
  // switching off fails too, even though nothing is stored here to delete.
  SqliteValues read_only(dir_.path() / "corvalent.db", true);
  for (bool on : {true, false}) {
    auto reply = analytics::set_analytics_enabled(read_only, service_, on);
    ASSERT_FALSE(reply);
    EXPECT_EQ(
        reply.error().dump(),
        R"({"code":"invalid","message":"Couldn't save settings: attempt to write a readonly database"})");
  }
}

TEST_F(Analytics, OnlyValidEventNamesAreSent) {
  enable();
  struct Case {
    std::string name;
    bool sent;
  };
  // A name is 1 to 40 lowercase ASCII letters or underscores: 40 underscores pass and 41 letters
  // do not. Digits, hyphens, blanks, capitals and accented letters are each refused.
  const Case cases[] = {
      {"app_launched", true},
      {"a", true},
      {std::string(40, '_'), true},
      {"", false},
      {std::string(41, 'a'), false},
      {"App_launched", false},
      {"app1", false},
      {"app-launched", false},
      {"app launched", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = analytics::prepare_event(values_, service_, c.name, json::object());
    EXPECT_EQ(body.has_value(), c.sent);
    if (body) {
      EXPECT_EQ(json::parse(*body)["event"], c.name);
    }
  }
}

TEST_F(Analytics, TheBodyIsExactAndPostedToTheService) {
  enable();
  ASSERT_TRUE(values_.set_value("analytics.installId", kId));
  // Off events before: none of them reaches the server.
  ASSERT_TRUE(values_.set_value("analytics.enabled", "true"));
  analytics::track(values_, service_, "app_launched", json::object(), &client_);
  enable();
  analytics::track(values_, service_, "Bad-Name", json::object(), &client_);

  // The caller also passes "$lib", and the body below still carries the program's own value: fixed
  // properties win over the page's, while "scheme" is added beside them.
  auto reply = analytics::track(values_, service_, "app_launched",
                                {{"scheme", "dark"}, {"$lib", "page"}}, &client_);
  EXPECT_TRUE(reply.is_null());
  // Members are sorted by byte, which puts names starting with "$" before letters.
  const std::string expected =
      R"({"api_key":")" + kKey + R"(","distinct_id":")" + kId +
      R"(","event":"app_launched","properties":{"$lib":"corvalent-desktop",)"
      R"("$process_person_profile":false,"app_version":"1.0.1","scheme":"dark"}})";
  // The two dropped events came earlier, so a count of one also shows that neither was sent.
  auto reqs = server_->wait_for_requests(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["path"], "/e/i/v0/e/");
  EXPECT_EQ(reqs[0]["contentType"], "application/json");
  EXPECT_EQ(reqs[0]["userAgent"], "Corvalent/1.0.1");
  EXPECT_EQ(reqs[0]["body"], expected);
  EXPECT_EQ(values_.value("analytics.installId"), kId);

  // Nested members are in byte order too; text that is not UTF-8 is replaced.
  auto nested = analytics::event_body(kKey, kId, "a", {{"z", {{"b", 1}, {"B", 2}}}, {"t", "\xff"}});
  EXPECT_EQ(nested, R"({"api_key":")" + kKey + R"(","distinct_id":")" + kId +
                        R"(","event":"a","properties":{"$lib":"corvalent-desktop",)"
                        R"("$process_person_profile":false,"app_version":"1.0.1",)"
                        R"("t":")"
                        "\xef\xbf\xbd"
                        R"(","z":{"B":2,"b":1}}})");
}

TEST_F(Analytics, ABuildWithoutAServiceSendsNothing) {
  enable();
  // Address and key are both needed; lacking either one makes the service unavailable. "enabled"
  // stays true because it reports the user's stored choice, not whether sending is possible. No id
  // may be made either, since no event will carry it.
  for (const analytics::Service& none :
       {analytics::Service{}, analytics::Service{server_->origin(), ""},
        analytics::Service{"", kKey}}) {
    EXPECT_EQ(analytics::analytics_settings(values_, none).dump(),
              R"({"enabled":true,"available":false,"service":null})");
    EXPECT_TRUE(
        analytics::track(values_, none, "app_launched", json::object(), &client_).is_null());
    EXPECT_FALSE(values_.value("analytics.installId"));
  }
  // Applies only to builds made without these settings; a build that has both skips the check.
  if (build::analytics_key().empty() || build::analytics_base().empty()) {
    EXPECT_FALSE(analytics::builtin_service().available());
  }
  // A sent event afterwards is the only request the server saw.
  analytics::track(values_, service_, "app_launched", json::object(), &client_);
  auto reqs = server_->wait_for_requests(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(json::parse(reqs[0]["body"].get<std::string>())["event"], "app_launched");
}

TEST_F(Analytics, AnUnreachableServiceIsIgnored) {
  enable();
  // Nobody listens on this port, so the connection itself fails. track still answers null: a
  // failed send is not reported to the caller.
  analytics::Service gone{"https://127.0.0.1:" + std::to_string(closed_port()), kKey};
  EXPECT_TRUE(analytics::track(values_, gone, "app_launched", json::object()).is_null());
  // The shared client does not trust the test server: the send fails quietly.
  EXPECT_TRUE(analytics::track(values_, service_, "app_launched", json::object()).is_null());
}

}  // namespace
}  // namespace corvalent::testing
