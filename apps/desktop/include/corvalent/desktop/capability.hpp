#pragma once
// Which of the shell's own commands ("plugin:<module>|<command>") the page
// may call. Application commands are not subject to it.

#include <array>
#include <string>
#include <string_view>

namespace corvalent::capability {

// One of the shell's own commands, with the argument keys the shell reads
// from it (unused slots empty).
struct ShellCommand {
  std::string_view name;
  std::array<std::string_view, 2> keys{};
};

// The shell commands the page uses: the allow-list, the names the shell
// dispatches on, and the page's list in the contract. Nothing else of the
// shell is reachable.
inline constexpr std::array<ShellCommand, 9> kShellCommands = {{
    {"plugin:app|version"},
    {"plugin:dialog|open", {"options"}},
    {"plugin:event|listen", {"event"}},
    {"plugin:event|unlisten"},
    {"plugin:menu|set_enabled", {"enabled", "disabled"}},
    {"plugin:window|close"},
    {"plugin:window|internal_toggle_maximize"},
    {"plugin:window|keys_sent"},
    {"plugin:window|start_dragging"},
}};

// True if `name` is one of kShellCommands.
constexpr bool is_shell_command(std::string_view name) {
  for (const auto& c : kShellCommands) {
    if (c.name == name) return true;
  }
  return false;
}

enum class Verdict { kApplication, kAllowed, kRefused };

// `from_own_page`: the calling view shows the application's own origin.
Verdict check(std::string_view name, bool from_own_page);

// The refusal text the page receives for a shell command it may not call.
std::string refusal(std::string_view name);

}  // namespace corvalent::capability
