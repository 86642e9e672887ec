#pragma once
// What the worktree modules share beyond the public interface.

#include <optional>
#include <string>
#include <string_view>

namespace corvalent::worktree {

// A location joined with a relative part; a part beginning with "/" replaces
// the base.
std::string join(std::string_view base, std::string_view part);
std::string strip_line_end(std::string_view s);
// The folder that holds `location`, or none for a bare root or a single name.
std::optional<std::string> parent_of(std::string_view location);

}  // namespace corvalent::worktree
