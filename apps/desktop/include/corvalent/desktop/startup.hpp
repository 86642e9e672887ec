#pragma once
// Start-up steps that need no window system.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/error.hpp"

namespace corvalent::startup {

// The value the login shell printed after the last "__PATH__" marker,
// trimmed; nothing unless it holds a "/".
std::optional<std::string> path_from_output(std::string_view output);

// Runs the login shell (`$SHELL`, else the password database's, else
// /bin/sh) as `-ilc` printing PATH and sets PATH from it. A shell that has
// not finished within `limit` is killed and PATH stays.
void import_login_path(std::chrono::milliseconds limit = std::chrono::seconds(5));

// What the program prints to stdout, exiting 0, when an argument asks for its
// usage (--help, -h) or version (--version, -V); nothing for a launch. It is
// answered before any window or hand-over to a running program.
std::optional<std::string> info_reply(const std::vector<std::string>& args);

// Makes the data folder (and its parents) and checks a file can be made in
// it; the reason, naming the folder, when either fails.
Result<void> prepare_data_folder(const std::string& folder);

}  // namespace corvalent::startup
