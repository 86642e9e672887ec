#pragma once
// The self-updater: reads the release feed, compares semantic versions,
// downloads and verifies a signed release, installs it beside the running
// version and switches to it. The two page commands are plain functions that
// give back the reply or the error record.

#include <compare>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/http_client.hpp"
#include "corvalent/minisign.hpp"

namespace corvalent::updates {

// A semantic version: major.minor.patch, an optional pre-release after "-"
// and optional build metadata after "+" (which never counts in comparisons).
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers
  std::string text;              // as written

  static std::optional<Version> parse(std::string_view text);
};
std::strong_ordering compare(const Version& a, const Version& b);

// The feed's key for this machine's builds ("linux-x86_64").
std::string_view platform_key();

// The plug-in settings of the configuration: {"updater": {endpoints, pubkey,
// requireSignedVersion}}, the feed on `host` (none when it is empty).
nlohmann::json plugin_settings_for(std::string_view host, std::string_view pubkey);
// The same from the build settings.
nlohmann::json builtin_plugin_settings();

// True only when plug-in settings hold an object "updater" whose "pubkey" is a
// string that is not blank.
bool updater_configured(const nlohmann::json& plugin_settings);

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

class Updater {
 public:
  // From the "updater" settings; fails on a key or endpoint it cannot use.
  static std::expected<Updater, std::string> build(const nlohmann::json& updater,
                                                   const http::Client& client,
                                                   std::string_view current_version);

  // The feed's release when it is newer than the running version, else nothing.
  std::expected<std::optional<Release>, std::string> check() const;

  // Downloads and verifies the release, then installs it under
  // <prefix>/lib/corvalent-desktop/<version>/ and points "current" at it.
  // Gives back the new program. Any failure leaves the running version current.
  std::expected<std::filesystem::path, std::string> install(
      const Release& release, const std::filesystem::path& prefix) const;

  const Version& current() const { return current_; }

 private:
  Updater(const http::Client& client, std::vector<std::string> endpoints, minisign::PublicKey key,
          bool require_signed_version, Version current)
      : client_(&client),
        endpoints_(std::move(endpoints)),
        key_(key),
        require_signed_version_(require_signed_version),
        current_(std::move(current)) {}
  std::expected<std::optional<Release>, std::string> check_one(const std::string& url) const;

  const http::Client* client_;
  std::vector<std::string> endpoints_;
  minisign::PublicKey key_;
  bool require_signed_version_;
  Version current_;
};

// The install prefix of a program at `exe` (its resolved path): the folder
// that holds lib/corvalent-desktop/<version>/bin/corvalent-desktop or
// bin/corvalent-desktop. Nothing for a program elsewhere (a build tree).
std::optional<std::filesystem::path> install_prefix_for(const std::filesystem::path& exe);

// What the two commands need from the shell.
struct CommandContext {
  nlohmann::json plugin_settings;
  const http::Client* client = nullptr;  // nullptr: the shared client
  // Where versions are installed; empty when the program is not installed.
  std::filesystem::path prefix;
  // Replaces the running program by the given one; does not return on success.
  std::function<void(const std::filesystem::path& program)> restart;
};

// The reply (UpdateInfo or null), or the error record {code, message}.
using Reply = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;

Reply check_for_update(const CommandContext& ctx);
// Null when there is nothing to install. After a successful install the
// restart callback runs; should it return, the reply is null.
Reply install_update(const CommandContext& ctx);

}  // namespace corvalent::updates
