#pragma once
// Opt-in usage events: the switch and the install id live as named values in
// the store; an event is POSTed in the background and its outcome dropped.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "corvalent/error.hpp"
#include "corvalent/http_client.hpp"

namespace corvalent::analytics {

inline constexpr std::string_view kEnabledKey = "analytics.enabled";
inline constexpr std::string_view kInstallIdKey = "analytics.installId";
inline constexpr std::string_view kEventPath = "/e/i/v0/e/";

// Reading, writing and deleting one named value of the store.
class NamedValues {
 public:
  virtual ~NamedValues() = default;
  // Nothing when the key has no value or the store cannot be read.
  virtual std::optional<std::string> value(std::string_view key) = 0;
  virtual Result<void> set_value(std::string_view key, std::string_view value) = 0;
  // Deleting a missing key succeeds.
  virtual Result<void> delete_value(std::string_view key) = 0;
};

// Where events go: an https origin and the project key.
struct Service {
  std::string base;
  std::string key;
  // Both are set; a build without them sends nothing.
  bool available() const { return !base.empty() && !key.empty(); }
  std::string endpoint() const { return base + std::string(kEventPath); }
  // The host events go to, as the Settings sheet names it ("" without one).
  std::string host() const;
};

// The service of the build settings.
Service builtin_service();

// 1 to 40 characters, each "a" to "z" or "_".
bool valid_event_name(std::string_view name);

// "analytics.enabled" reads exactly "1".
bool enabled(NamedValues& values);

// The stored install id, or a new random one that is stored (a failure to
// store it is ignored).
std::string install_id(NamedValues& values);

// The exact JSON text POSTed for one event: members in byte order, the
// backend's three properties set over the page's.
std::string event_body(std::string_view key, std::string_view install_id, std::string_view event,
                       nlohmann::json properties);

// The body to send for a `track` call, or nothing when analytics is off, the
// build has no service or the name is not valid. Makes the install id.
std::optional<std::string> prepare_event(NamedValues& values, const Service& service,
                                         std::string_view event, const nlohmann::json& properties);

// POSTs the body to the service on a thread of its own and drops the outcome
// (status, answer and failure alike); nothing is retried.
void send_event(const Service& service, std::string body,
                const http::Client* client = nullptr /* the shared client */);

// The page commands. `settings` replies AnalyticsSettings {enabled, available}.
nlohmann::ordered_json analytics_settings(NamedValues& values, const Service& service);
// Replies AnalyticsSettings, or the error record {code, message}.
std::expected<nlohmann::ordered_json, nlohmann::ordered_json> set_analytics_enabled(
    NamedValues& values, const Service& service, bool on);
// Always replies null.
nlohmann::ordered_json track(NamedValues& values, const Service& service, std::string_view event,
                             const nlohmann::json& properties,
                             const http::Client* client = nullptr /* the shared client */);

}  // namespace corvalent::analytics
