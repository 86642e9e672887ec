#include "corvalent/desktop/capability.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace corvalent::capability {

namespace {

// The shell commands the page uses; nothing else of the shell is reachable.
constexpr std::array<std::string_view, 9> kAllowed = {
    "plugin:app|version",           "plugin:dialog|open",
    "plugin:event|listen",          "plugin:event|unlisten",
    "plugin:menu|set_enabled",      "plugin:window|close",
    "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
    "plugin:window|keys_sent",
};

}  // namespace

Verdict check(std::string_view name, bool from_own_page) {
  if (!from_own_page) return Verdict::kRefused;
  if (!name.starts_with("plugin:")) return Verdict::kApplication;
  return std::ranges::find(kAllowed, name) != kAllowed.end() ? Verdict::kAllowed
                                                             : Verdict::kRefused;
}

std::string refusal(std::string_view name) {
  return fmt::format("{} not allowed. Command not found in the capability", name);
}

}  // namespace corvalent::capability
