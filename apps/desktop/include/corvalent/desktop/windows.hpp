#pragma once
// Opening a repository in the window it belongs to.

#include <string>
#include <string_view>

#include "corvalent/desktop/app.hpp"
#include "corvalent/error.hpp"

namespace corvalent::app {

// Opens the repository at `location` in its workspace's window, else in
// "main": a window created now opens it from its query, one already open
// gets the event "open-repo" with the work-tree root.
Result<void> open_repo_window(Handle& handle, std::string_view location);

}  // namespace corvalent::app
