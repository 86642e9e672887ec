#pragma once
// What the location the user typed becomes.

#include <string>
#include <string_view>

namespace corvalent::commands {

// What resolve_location replies for a text the user typed: a remote location
// in its ssh:// form, "~" and "~/..." under HOME, anything else trimmed.
std::string resolve_location(std::string_view input);

}  // namespace corvalent::commands
