#pragma once
// Start-up steps that need no window system.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvalent::startup {

// The value the login shell printed after the last "__PATH__" marker,
// trimmed; nothing unless it holds a "/".
std::optional<std::string> path_from_output(std::string_view output);

// Runs the login shell (`$SHELL`, else the password database's, else
// /bin/sh) as `-ilc` printing PATH and sets PATH from it. A shell that has
// not finished within `limit` is killed and PATH stays.
void import_login_path(std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace corvalent::startup
