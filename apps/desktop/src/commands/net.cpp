// The update and usage-event commands.

#include "corvalent/desktop/commands/net.hpp"

#include <array>
#include <mutex>
#include <system_error>

#include "table.hpp"

namespace corvalent::commands {
namespace {

std::mutex restart_mu;
Restart& restart_hook() {
  static Restart* hook = new Restart;  // lives as long as the process
  return *hook;
}

std::filesystem::path running_program() {
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace

void set_update_restart(Restart restart) {
  std::lock_guard lock(restart_mu);
  restart_hook() = std::move(restart);
}

updates::CommandContext update_context() {
  updates::CommandContext ctx;
  ctx.plugin_settings = updates::builtin_plugin_settings();
  if (auto exe = running_program(); !exe.empty()) {
    if (auto prefix = updates::install_prefix_for(exe)) ctx.prefix = *prefix;
  }
  ctx.restart = [](const std::filesystem::path& program) {
    Restart hook;
    {
      std::lock_guard lock(restart_mu);
      hook = restart_hook();
    }
    if (hook) hook(program);
  };
  return ctx;
}

namespace detail {
namespace {

std::string text_of(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void settle(Request& req, const updates::Reply& reply) {
  if (reply) {
    req.reply->resolve(text_of(*reply));
  } else {
    req.reply->reject(text_of(reply.error()));
  }
}

Read<Json> read_object(const Json& j) {
  if (!j.is_object()) return std::unexpected(invalid_type(j, "a map"));
  return j;
}

void track(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto event = f.text("event");
  auto properties = f.record<Json>("properties", read_object);
  if (f.failed()) return;
  StoreValues values(state->store());
  req.reply->resolve(
      text_of(analytics::track(values, analytics::builtin_service(), event, properties)));
}

void analytics_settings(Request& req) {
  Frame f(req);
  auto* state = f.state();
  if (f.failed()) return;
  StoreValues values(state->store());
  req.reply->resolve(text_of(analytics::analytics_settings(values, analytics::builtin_service())));
}

void set_analytics_enabled(Request& req) {
  Frame f(req);
  auto* state = f.state();
  auto on = f.boolean("enabled");
  if (f.failed()) return;
  StoreValues values(state->store());
  settle(req, analytics::set_analytics_enabled(values, analytics::builtin_service(), on));
}

void check_for_update(Request& req) {
  settle(req, updates::check_for_update(update_context()));
}

void install_update(Request& req) {
  settle(req, updates::install_update(update_context()));
}

constexpr std::array kCommands = {
    Command{"track", true, track},
    Command{"analytics_settings", true, analytics_settings},
    Command{"set_analytics_enabled", true, set_analytics_enabled},
    Command{"check_for_update", false, check_for_update},
    Command{"install_update", false, install_update},
};

}  // namespace

std::span<const Command> net_commands() {
  return kCommands;
}

}  // namespace detail
}  // namespace corvalent::commands
