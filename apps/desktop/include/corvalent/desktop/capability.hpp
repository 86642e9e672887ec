#pragma once
// Which of the shell's own commands ("plugin:<module>|<command>") the page
// may call. Application commands are not subject to it.

#include <string>
#include <string_view>

namespace corvalent::capability {

enum class Verdict { kApplication, kAllowed, kRefused };

// `from_own_page`: the calling view shows the application's own origin.
Verdict check(std::string_view name, bool from_own_page);

// The refusal text the page receives for a shell command it may not call.
std::string refusal(std::string_view name);

}  // namespace corvalent::capability
