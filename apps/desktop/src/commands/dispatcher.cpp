#include <array>
#include <cstdlib>

#include "corvalent/desktop/commands/families.hpp"
#include "corvalent/session.hpp"
#include "corvalent/ssh.hpp"
#include "corvalent/text.hpp"
#include "table.hpp"

namespace corvalent::commands {

std::string resolve_location(std::string_view input) {
  std::string_view t = text::trim_unicode(input);
  if (auto remote = ssh::parse_target(t)) return *remote;
  if (t.empty()) return "";
  if (t == "~" || t.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    std::string h = home && text::is_valid_utf8(home) ? home : "";
    return h + std::string(t.substr(1));
  }
  return std::string(t);
}

namespace detail {
namespace {

void core_version(Request& req) {
  req.reply->resolve(to_json(ssh::kVersion));
}

void resolve_location_cmd(Request& req) {
  Frame f(req);
  auto input = f.text("input");
  if (f.failed()) return;
  f.reply(Result<std::string>(resolve_location(input)));
}

constexpr std::array kImmediate = {
    Command{"core_version", true, core_version},
    Command{"resolve_location", true, resolve_location_cmd},
};

const Command* find(std::string_view name) {
  const std::span<const Command> families[] = {kImmediate, repository_commands(),
                                               working_tree_commands()};
  for (auto family : families) {
    for (const auto& c : family) {
      if (c.name == name) return &c;
    }
  }
  return nullptr;
}

}  // namespace
}  // namespace detail

bool invoke_handler(Request& request) {
  const detail::Command* c = detail::find(request.name);
  if (!c) return false;
  if (c->immediate) {
    c->run(request);
    return true;
  }
  Runtime::shared().spawn([req = std::move(request), run = c->run]() mutable { run(req); });
  return true;
}

}  // namespace corvalent::commands
