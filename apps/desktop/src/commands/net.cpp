// The update and usage-event commands.

#include "corvalent/desktop/commands/net.hpp"

#include <array>
#include <mutex>
#include <system_error>

#include "families.hpp"

namespace corvalent::commands {
namespace {

// Guards the hook, which one thread may set while another copies it for a restart.
std::mutex restart_mu;
// Never freed, so no destructor at exit can take the hook from a thread still using it. Callers
// hold restart_mu while they use the reference.
Restart& restart_hook() {
  static Restart* hook = new Restart;  // lives as long as the process
  return *hook;
}

std::filesystem::path running_program() {
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  // An empty path stands for failure; update_context then leaves the prefix as constructed.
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
  // Captures nothing and looks the hook up when called, so a hook set after this context was made
  // still counts.
  ctx.restart = [](const std::filesystem::path& program) {
    Restart hook;
    {
      std::lock_guard lock(restart_mu);
      // Copied under the lock but called after its release: a hook that itself calls
      // set_update_restart would otherwise deadlock on this non-recursive mutex.
      hook = restart_hook();
    }
    if (hook) hook(program);
  };
  return ctx;
}

namespace detail {
namespace {

std::string text_of(const nlohmann::ordered_json& j) {
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw from
  // dump instead.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void settle(Call& c, const updates::Reply& reply) {
  if (reply) {
    c.resolve_json(text_of(*reply));
  } else {
    c.reject_json(text_of(reply.error()));
  }
}

Read<Json> read_object(const Json& j) {
  // Checks the outer shape only; members pass through whatever their names and types.
  if (!j.is_object()) return std::unexpected(invalid_type(j, "a map"));
  return j;
}

void track(Call& c) {
  auto event = c.text("event");
  auto properties = c.record<Json>("properties", read_object);
  // Checked before the store is touched, so a call with a bad argument tracks nothing.
  if (c.failed()) return;
  StoreValues values(c.state().store());
  c.resolve_json(
      text_of(analytics::track(values, analytics::builtin_service(), event, properties)));
}

void analytics_settings(Call& c) {
  StoreValues values(c.state().store());
  c.resolve_json(text_of(analytics::analytics_settings(values, analytics::builtin_service())));
}

void set_analytics_enabled(Call& c) {
  auto on = c.boolean("enabled");
  if (c.failed()) return;
  StoreValues values(c.state().store());
  settle(c, analytics::set_analytics_enabled(values, analytics::builtin_service(), on));
}

void check_for_update(Call& c) {
  settle(c, updates::check_for_update(update_context()));
}

void install_update(Call& c) {
  settle(c, updates::install_update(update_context()));
}

// The first three rows ask for state because their handlers open its store; the update rows build
// a fresh context on each call instead.
constexpr std::array kCommands = {
    immediate("track", Needs::State, {"event", "properties"}, track),
    immediate("analytics_settings", Needs::State, {}, analytics_settings),
    immediate("set_analytics_enabled", Needs::State, {"enabled"}, set_analytics_enabled),
    plain_task("check_for_update", {}, check_for_update),
    plain_task("install_update", {}, install_update),
};
static_assert(well_formed(kCommands), "rows and keys named once, \"repo\" first where needed");

}  // namespace

std::span<const Command> net_commands() {
  return kCommands;
}

}  // namespace detail
}  // namespace corvalent::commands
