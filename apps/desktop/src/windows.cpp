#include "corvalent/desktop/windows.hpp"

#include "corvalent/desktop/commands/families.hpp"
#include "corvalent/desktop/commands/forms.hpp"
#include "corvalent/desktop/commands/workspaces.hpp"

namespace corvalent::app {

std::string encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Result<void> open_repo_window(Handle& handle, std::string_view location) {
  auto repo = commands::locate_repo(location);
  if (!repo) return std::unexpected(repo.error());
  const std::string& path = repo->path;
  auto label = commands::window_label_for(handle, *repo, "main");
  bool was_open = handle.window_open(label);
  auto shown = handle.show_window(label, "?repo=" + encode_query(path));
  if (!shown) return std::unexpected(Error::invalid(shown.error().message()));
  if (was_open) handle.emit_to(label, "open-repo", commands::to_json(path));
  return {};
}

}  // namespace corvalent::app
