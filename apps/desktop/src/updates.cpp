/*
 * Looks for a newer release in the feeds the settings name, and installs it on request. Both
 * commands first ask updater_configured, then go through offer, which builds an Updater and runs
 * its check. A null reply means that nothing newer was offered or that an installation finished.
 * Installing holds one process-wide lock from before the check until the restart callback has
 * returned. Errors travel up as plain text, and the commands turn them into records with a code
 * and a message.
 */
#include "corvalent/updates.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>

#include "corvalent/build_settings.hpp"
#include "corvalent/process.hpp"
#include "corvalent/try.hpp"
#include "update_archive.hpp"

namespace corvalent::updates {

namespace fs = std::filesystem;

namespace {

// The feed's path on the update host, one feed for every platform (the name
// is the one the release service was first set up with); this build's entry
// is chosen by its platform key ("linux-x86_64") inside the feed.
constexpr std::string_view kFeedPath = "/releases/darwin/latest.json";

std::string with_stop(std::string s) {
  if (s.empty() || s.back() != '.') s += '.';
  return s;
}

nlohmann::ordered_json error_record(std::string_view code, std::string message) {
  nlohmann::ordered_json e;
  e["code"] = code;
  e["message"] = std::move(message);
  return e;
}

constexpr std::string_view kNotConfigured = "This build of Corvalent doesn't check for updates.";

std::string check_failed(const std::string& why) {
  return with_stop("Couldn't check for updates: " + why);
}
std::string install_failed(const std::string& why) {
  return with_stop("Couldn't install the update: " + why);
}

std::mutex& install_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

// The choice is made when compiling: an architecture without a key stops the build, so no running
// copy has to ask a feed for an unknown platform.
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no release feed key for this architecture"
#endif
}

nlohmann::json plugin_settings_for(std::string_view host, std::string_view pubkey) {
  nlohmann::json endpoints = nlohmann::json::array();
  // An empty host leaves the list empty, which Updater::build later refuses as a build that names
  // no feed.
  if (!host.empty()) endpoints.push_back("https://" + std::string(host) + std::string(kFeedPath));
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = std::move(endpoints);
  updater["pubkey"] = pubkey;
  updater["requireSignedVersion"] = true;
  nlohmann::json settings = nlohmann::json::object();
  settings["updater"] = std::move(updater);
  return settings;
}

nlohmann::json builtin_plugin_settings() {
  return plugin_settings_for(build::update_host(), build::update_pubkey());
}

// Only the key decides: one that is missing, isn't text or is just white space counts as not
// configured. The endpoints are left for Updater::build to judge.
bool updater_configured(const nlohmann::json& plugin_settings) {
  if (!plugin_settings.is_object()) return false;
  auto u = plugin_settings.find("updater");
  if (u == plugin_settings.end() || !u->is_object()) return false;
  auto k = u->find("pubkey");
  if (k == u->end() || !k->is_string()) return false;
  const auto& key = k->get_ref<const std::string&>();
  return key.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

std::expected<Updater, std::string> Updater::build(const nlohmann::json& updater,
                                                   const http::Client& client,
                                                   std::string_view current_version) {
  auto current = Version::parse(current_version);
  if (!current) return std::unexpected("the running version isn't a semantic version");
  if (!updater.is_object()) return std::unexpected("the updater settings are missing");
  std::vector<std::string> endpoints;
  // Endpoints that are missing or not an array count as none and fail the empty check below. A
  // single entry that isn't text refuses the whole list.
  if (auto e = updater.find("endpoints"); e != updater.end() && e->is_array()) {
    for (const auto& url : *e) {
      if (!url.is_string()) return std::unexpected("an update feed address isn't text");
      endpoints.push_back(url.get<std::string>());
    }
  }
  if (endpoints.empty()) return std::unexpected("this build names no update feed");
  auto pubkey = updater.find("pubkey");
  if (pubkey == updater.end() || !pubkey->is_string()) {
    return std::unexpected("this build has no update key");
  }
  auto key = TRY(minisign::parse_public_key(pubkey->get<std::string>()));
  // Without the setting a signed version is required. A value of another type is refused rather
  // than taken as either answer.
  bool require = true;
  if (auto r = updater.find("requireSignedVersion"); r != updater.end()) {
    if (!r->is_boolean()) return std::unexpected("requireSignedVersion isn't true or false");
    require = r->get<bool>();
  }
  return Updater(client, std::move(endpoints), key, require, std::move(*current));
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  // The empty error is a placeholder that the loop overwrites, since build refuses an empty list
  // of endpoints.
  std::expected<std::optional<Release>, std::string> last = std::unexpected("");
  for (const auto& url : endpoints_) {
    last = check_one(url);
    // This tests for success, not for a release: a feed that answers with nothing newer ends the
    // search too. A failure moves on to the next address, and the caller sees the error of the
    // last one tried.
    if (last) return last;
  }
  return last;
}

std::expected<std::optional<Release>, std::string> Updater::check_one(
    const std::string& url) const {
  const auto res = TRY(client_->get(url));
  if (res.status < 200 || res.status > 299) {
    return std::unexpected("the update feed answered with HTTP status " +
                           std::to_string(res.status));
  }
  auto feed = nlohmann::json::parse(res.body, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) {
    return std::unexpected("the update feed isn't a JSON object");
  }
  auto v = feed.find("version");
  if (v == feed.end() || !v->is_string())
    return std::unexpected("the update feed names no version");
  auto version = Version::parse(v->get<std::string>());
  if (!version) {
    return std::unexpected("the update feed's version “" + v->get<std::string>() +
                           "” isn't a semantic version");
  }
  // An equal or older version ends here, before notes and platforms are read, so a feed without
  // this platform is no error for a build that is up to date. With 1.2.0 running, both 1.2.0-rc.1
  // and 1.2.0+b give the empty result.
  if (compare(*version, current_) <= 0) return std::optional<Release>{};

  Release rel;
  rel.version = version->text;
  if (auto n = feed.find("notes"); n != feed.end() && !n->is_null()) {
    if (!n->is_string()) return std::unexpected("the update feed's notes aren't text");
    rel.notes = n->get<std::string>();
  }
  auto platforms = feed.find("platforms");
  const nlohmann::json* entry = nullptr;
  if (platforms != feed.end() && platforms->is_object()) {
    auto p = platforms->find(std::string(platform_key()));
    if (p != platforms->end() && p->is_object()) entry = &*p;
  }
  // A missing platform entry, a missing field and a field that isn't text all read as nothing, so
  // one test below covers them.
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (!entry) return std::nullopt;
    auto f = entry->find(key);
    if (f == entry->end() || !f->is_string()) return std::nullopt;
    return f->get<std::string>();
  };
  auto download = text_of("url");
  auto signature = text_of("signature");
  if (!download || !signature) {
    return std::unexpected("the update feed has no release for " + std::string(platform_key()));
  }
  rel.url = *download;
  rel.signature = *signature;
  return rel;
}

namespace {

// The updater this build is set up with, and the release its feed offers.
struct Offer {
  Updater updater;
  std::optional<Release> release;
};

std::expected<Offer, std::string> offer(const CommandContext& ctx) {
  const http::Client& client = ctx.client ? *ctx.client : http::http_client();
  // at() throws when "updater" is absent, so callers must have passed updater_configured first.
  auto updater = TRY(Updater::build(ctx.plugin_settings.at("updater"), client, build::kVersion));
  auto release = TRY(updater.check());
  return Offer{std::move(updater), std::move(release)};
}

}  // namespace

Reply check_for_update(const CommandContext& ctx) {
  if (!updater_configured(ctx.plugin_settings)) {
    return std::unexpected(error_record("notConfigured", std::string(kNotConfigured)));
  }
  auto offered = offer(ctx);
  if (!offered) return std::unexpected(error_record("update", check_failed(offered.error())));
  if (!offered->release) return nlohmann::ordered_json(nullptr);
  const Release& rel = *offered->release;
  nlohmann::ordered_json info;
  info["version"] = rel.version;
  info["currentVersion"] = offered->updater.current().text;
  info["notes"] = rel.notes ? nlohmann::ordered_json(*rel.notes) : nlohmann::ordered_json(nullptr);
  return info;
}

Reply install_update(const CommandContext& ctx) {
  if (!updater_configured(ctx.plugin_settings)) {
    return std::unexpected(error_record("notConfigured", std::string(kNotConfigured)));
  }
  // try_to_lock answers at once instead of queueing a second installation behind the first. The
  // lock is taken before the feed is asked, so it covers the check and the installation as one
  // step.
  std::unique_lock lock(install_lock(), std::try_to_lock);
  if (!lock.owns_lock()) {
    return std::unexpected(
        error_record("update", install_failed("another installation is running")));
  }
  auto offered = offer(ctx);
  // A failing feed is worded as a failed check, since no installation has begun at this point.
  if (!offered) return std::unexpected(error_record("update", check_failed(offered.error())));
  if (!offered->release) return nlohmann::ordered_json(nullptr);
  // Asked after the feed, so a copy without a folder still gets the plain null when it's up to
  // date.
  if (ctx.prefix.empty()) {
    return std::unexpected(error_record(
        "update",
        install_failed("this copy of Corvalent isn't installed in a folder it can update")));
  }
  auto program = offered->updater.install(*offered->release, ctx.prefix);
  if (!program) return std::unexpected(error_record("update", install_failed(program.error())));
  // Runs with the lock still held, and only after a successful install. Without a callback the
  // reply is the same null.
  if (ctx.restart) ctx.restart(*program);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace corvalent::updates
