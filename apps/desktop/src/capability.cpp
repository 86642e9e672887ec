/*
 * Decides by name and origin whether a call may run, and words the refusal. The list of shell
 * commands is checked at compile time, so a malformed or repeated name stops the build.
 */
#include "corvalent/desktop/capability.hpp"

#include <fmt/format.h>

namespace corvalent::capability {

namespace {

// Every listed name is a shell command, and none is listed twice.
constexpr bool well_formed() {
  for (std::size_t i = 0; i < kShellCommands.size(); ++i) {
    if (!kShellCommands[i].name.starts_with("plugin:")) return false;
    for (std::size_t j = i + 1; j < kShellCommands.size(); ++j) {
      if (kShellCommands[i].name == kShellCommands[j].name) return false;
    }
  }
  return true;
}
static_assert(well_formed(), "each shell command is named once, as plugin:<module>|<command>");

}  // namespace

Verdict check(std::string_view name, bool from_own_page) {
  // Origin comes first, so another page is refused even application commands.
  if (!from_own_page) return Verdict::kRefused;
  if (!name.starts_with("plugin:")) return Verdict::kApplication;
  // A "plugin:" name passes only if listed.
  return is_shell_command(name) ? Verdict::kAllowed : Verdict::kRefused;
}

std::string refusal(std::string_view name) {
  return fmt::format("{} not allowed. Command not found in the capability", name);
}

}  // namespace corvalent::capability
