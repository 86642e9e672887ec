/*
 * Opens a repository in its workspace's window, or in "main" when it has none: show_window gets
 * the repository as a query, and a window that was already open is also sent an event.
 */
#include "corvalent/desktop/windows.hpp"

#include "corvalent/desktop/commands/forms.hpp"
#include "corvalent/desktop/launch.hpp"
#include "corvalent/desktop/workspaces.hpp"

namespace corvalent::app {

Result<void> open_repo_window(Handle& handle, std::string_view location) {
  auto repo = repo::open(location);
  if (!repo) return std::unexpected(repo.error());
  const std::string& path = repo->path;
  auto label = workspaces::window_label_for(handle, *repo, "main");
  // Must be asked before show_window, which opens the window.
  bool was_open = handle.window_open(label);
  auto shown = handle.show_window(label, launch::repo_query(path));
  if (!shown) return std::unexpected(Error::invalid(shown.error().message()));
  if (was_open) handle.emit_to(label, "open-repo", commands::to_json(path));
  return {};
}

}  // namespace corvalent::app
