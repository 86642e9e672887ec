#pragma once
// What the worktree modules share beyond the public interface.

#include <optional>
#include <string>
#include <string_view>

#include "corvalent/ssh.hpp"

namespace corvalent::worktree {

// A location joined with a relative part; a part beginning with "/" replaces
// the base.
std::string join(std::string_view base, std::string_view part);
std::string strip_line_end(std::string_view s);
// The folder that holds `location`, or none for a bare root or a single name.
std::optional<std::string> parent_of(std::string_view location);
// The same two for a parsed location, on its host.
Location join(const Location& base, std::string_view part);
std::optional<Location> parent_of(const Location& location);

}  // namespace corvalent::worktree
