/*
 * Builds usage events as JSON and posts them in the background, but only while the stored switch
 * is on. The switch and the install id both live in the caller's NamedValues, so each call reads
 * the current state and nothing is cached here. An event passes from track through prepare_event,
 * which applies the checks and builds the body, to send_event.
 */
#include "corvalent/analytics.hpp"

#include <sodium.h>

#include <thread>

#include "corvalent/build_settings.hpp"

namespace corvalent::analytics {

Service builtin_service() {
  return {std::string(build::analytics_base()), std::string(build::analytics_key())};
}

// Accepts 1 to 40 characters of lowercase a to z and underscore: "repo_opened" passes, "Repo2"
// fails.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

bool enabled(NamedValues& values) {
  return values.value(kEnabledKey) == "1";
}

std::string install_id(NamedValues& values) {
  if (auto id = values.value(kInstallIdKey)) return *id;
  unsigned char bytes[16];
  // sodium_init returns 1 when already initialised, so repeated calls are fine and only a negative
  // result aborts.
  if (sodium_init() < 0) std::abort();
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "cvt_";
  // Each byte gives two hex digits, high half first, so the id is "cvt_" plus 32 digits.
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  (void)values.set_value(kInstallIdKey, id);
  return id;
}

std::string event_body(std::string_view key, std::string_view install_id, std::string_view event,
                       nlohmann::json properties) {
  // nlohmann::json keeps object members sorted by byte value.
  properties["$process_person_profile"] = false;
  // These assignments replace any property of the same name that the caller passed.
  properties["$lib"] = "corvalent-desktop";
  properties["app_version"] = build::kVersion;
  nlohmann::json body = {{"api_key", key},
                         {"distinct_id", install_id},
                         {"event", event},
                         {"properties", std::move(properties)}};
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> prepare_event(NamedValues& values, const Service& service,
                                         std::string_view event, const nlohmann::json& properties) {
  if (!service.available() || !enabled(values) || !valid_event_name(event) ||
      !properties.is_object()) {
    return std::nullopt;
  }
  // install_id may create and store an id, so it runs only after the checks: nothing is stored
  // while analytics is off.
  return event_body(service.key, install_id(values), event, properties);
}

void send_event(const Service& service, std::string body, const http::Client* client) {
  // The thread keeps its own copy of the client's options: the caller's
  // client may be gone before the request ends.
  http::Client c = client ? *client : http::http_client();
  // Detached because a jthread's destructor would otherwise join, holding the caller until the
  // request ends.
  std::jthread([c = std::move(c), url = service.endpoint(), body = std::move(body)] {
    (void)c.post_json(url, body);
  }).detach();
}

std::string Service::host() const {
  std::string_view h = base;
  if (auto scheme = h.find("://"); scheme != std::string_view::npos) h.remove_prefix(scheme + 3);
  if (auto port = h.find(':'); port != std::string_view::npos) h = h.substr(0, port);
  return std::string(h);
}

nlohmann::ordered_json analytics_settings(NamedValues& values, const Service& service) {
  nlohmann::ordered_json s;
  s["enabled"] = enabled(values);
  s["available"] = service.available();
  s["service"] = service.available() ? nlohmann::ordered_json(service.host()) : nullptr;
  return s;
}

std::expected<nlohmann::ordered_json, nlohmann::ordered_json> set_analytics_enabled(
    NamedValues& values, const Service& service, bool on) {
  Result<void> done = on ? values.set_value(kEnabledKey, "1") : values.delete_value(kEnabledKey);
  // Dropping the id too means that switching on again later starts with a new one.
  if (done && !on) done = values.delete_value(kInstallIdKey);
  if (!done) {
    nlohmann::ordered_json e;
    e["code"] = done.error().code();
    e["message"] = done.error().message();
    return std::unexpected(e);
  }
  return analytics_settings(values, service);
}

nlohmann::ordered_json track(NamedValues& values, const Service& service, std::string_view event,
                             const nlohmann::json& properties, const http::Client* client) {
  if (auto body = prepare_event(values, service, event, properties)) {
    send_event(service, std::move(*body), client);
  }
  return nullptr;
}

}  // namespace corvalent::analytics
