#include "corvalent/desktop/menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "corvalent/desktop/config.hpp"

namespace corvalent::menu {

namespace {

const std::vector<MenuRow> kUpdateRows = {{"check-updates", "Check for Updates…", {}}};
// The desktop's name and place for the application's settings: the end of Edit.
const std::vector<MenuRow> kSettingsRows = {{"settings", "Preferences…", "CmdOrCtrl+,"}};
const std::vector<MenuRow> kFileRows = {
    {"open", "Open Repository…", "CmdOrCtrl+O"},
    {"switch-repo", "Switch Repository…", "CmdOrCtrl+P"},
    {"-", "", {}},
    {"new-worktree", "New Worktree…", "CmdOrCtrl+N"},
    {"new-worktree-pr", "New Worktree from Pull Request…", "CmdOrCtrl+Shift+N"},
    {"-", "", {}},
    {"close-repo", "Close Repository", {}},
    {"-", "", {}},
    {"close-tab", "Close Tab", "CmdOrCtrl+W"},
};
const std::vector<MenuRow> kViewRows = {
    {"show-changes", "Changes", "CmdOrCtrl+1"},
    {"show-history", "History", "CmdOrCtrl+2"},
    {"show-worktrees", "Worktrees", "CmdOrCtrl+3"},
    {"-", "", {}},
    {"toggle-sidebar", "Toggle Sidebar", "CmdOrCtrl+Alt+S"},
    {"toggle-detail", "Toggle Inspector", "CmdOrCtrl+Alt+I"},
    {"-", "", {}},
    {"palette", "Command Palette…", "CmdOrCtrl+K"},
    {"appearance", "Appearance…", {}},
};
const std::vector<MenuRow> kRepoRows = {
    {"commit", "Commit Staged Changes", {}},
    {"stash", "Stash All Changes", {}},
    {"-", "", {}},
    {"fetch", "Fetch", "CmdOrCtrl+Alt+F"},
    {"pull", "Pull", "CmdOrCtrl+Shift+Down"},
    {"push", "Push", "CmdOrCtrl+Shift+Up"},
    {"-", "", {}},
    {"new-branch", "New Branch…", "CmdOrCtrl+Shift+B"},
    {"-", "", {}},
    {"reveal", "Show in File Manager", "CmdOrCtrl+Shift+R"},
    {"terminal", "Open in Terminal", "CmdOrCtrl+Alt+T"},
    {"-", "", {}},
    {"repo-settings", "Repository Settings…", {}},
    {"workspaces", "Workspaces and Identities…", {}},
};
const std::vector<MenuRow> kTabRows = {
    {"next-tab", "Show Next Tab", "CmdOrCtrl+PageDown"},
    {"prev-tab", "Show Previous Tab", "CmdOrCtrl+PageUp"},
};
const std::vector<KeyBinding> kMoreKeys = {
    {"CmdOrCtrl+Tab", "next-tab"},
    {"CmdOrCtrl+Shift+Tab", "prev-tab"},
};

const std::vector<std::string_view> kForwarded = {
    "check-updates",  "settings",        "open",         "switch-repo",
    "new-worktree",   "new-worktree-pr", "close-repo",   "close-tab",
    "find",           "show-changes",    "show-history", "show-worktrees",
    "toggle-sidebar", "toggle-detail",   "palette",      "appearance",
    "commit",         "stash",           "fetch",        "pull",
    "push",           "new-branch",      "reveal",       "terminal",
    "repo-settings",  "workspaces",      "next-tab",     "prev-tab",
};

Item standard(Standard s, std::string_view label = {},
              std::optional<std::string_view> accelerator = {}) {
  return Item{{"", label, accelerator}, s};
}
Item separator() {
  return Item{{"-", "", {}}};
}

// The About label outlives every call.
const std::string& about_label() {
  static const std::string label = fmt::format("About {}", config::kProductName);
  return label;
}

}  // namespace

void menu_items(Submenu& menu, const std::vector<MenuRow>& rows) {
  for (const auto& row : rows) menu.items.push_back(Item{row});
}

const std::vector<HelpLink>& help_links() {
  static const std::vector<HelpLink> links = {
      {"help-docs", "Corvalent Help", config::kHelpDocs},
      {"help-changelog", "Release Notes", config::kHelpChangelog},
      {"help-support", "Contact Support", config::kHelpSupport},
  };
  return links;
}

const std::vector<KeyBinding>& more_keys() {
  return kMoreKeys;
}

std::vector<Submenu> build_menu(bool checks_updates) {
  // A Linux desktop's bar: no application menu; Quit ends File, Preferences
  // ends Edit and About ends Help. The window manager maximises, so there is
  // no Zoom.
  std::vector<Submenu> bar;

  Submenu file{"File", {}};
  menu_items(file, kFileRows);
  // Ctrl+W stays the page's Close Tab, so Close Window keeps Ctrl+Shift+W.
  file.items.push_back(Item{{"close-window", "Close Window", "CmdOrCtrl+Shift+W"}});
  file.items.push_back(separator());
  file.items.push_back(standard(Standard::kQuit, "Quit", "CmdOrCtrl+Q"));
  bar.push_back(std::move(file));

  Submenu edit{"Edit", {}};
  edit.items.push_back(standard(Standard::kUndo, "Undo"));
  edit.items.push_back(standard(Standard::kRedo, "Redo"));
  edit.items.push_back(separator());
  edit.items.push_back(standard(Standard::kCut, "Cut"));
  edit.items.push_back(standard(Standard::kCopy, "Copy"));
  edit.items.push_back(standard(Standard::kPaste, "Paste"));
  edit.items.push_back(standard(Standard::kSelectAll, "Select All"));
  edit.items.push_back(separator());
  edit.items.push_back(Item{{"find", "Find in History…", "CmdOrCtrl+F"}});
  edit.items.push_back(separator());
  menu_items(edit, kSettingsRows);
  bar.push_back(std::move(edit));

  Submenu view{"View", {}};
  menu_items(view, kViewRows);
  view.items.push_back(separator());
  view.items.push_back(standard(Standard::kFullScreen, "Toggle Full Screen", "F11"));
  bar.push_back(std::move(view));

  Submenu repo{"Repository", {}};
  menu_items(repo, kRepoRows);
  bar.push_back(std::move(repo));

  Submenu window{"Window", {}};
  window.items.push_back(standard(Standard::kMinimize, "Minimize"));
  window.items.push_back(separator());
  menu_items(window, kTabRows);
  bar.push_back(std::move(window));

  Submenu help{"Help", {}};
  for (const auto& link : help_links()) help.items.push_back(Item{{link.id, link.label, {}}});
  help.items.push_back(separator());
  menu_items(help, kUpdateRows);
  if (!checks_updates) help.items.back().unavailable = kNoUpdateChecks;
  help.items.push_back(separator());
  help.items.push_back(standard(Standard::kAbout, about_label()));
  bar.push_back(std::move(help));
  return bar;
}

Route route(std::string_view id) {
  for (const auto& link : help_links()) {
    if (link.id == id) return Route::kHelp;
  }
  if (id == "close-window") return Route::kCloseWindow;
  if (std::ranges::find(kForwarded, id) != kForwarded.end()) return Route::kForward;
  return Route::kIgnore;
}

std::string gtk_accelerator(std::string_view accelerator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto plus = accelerator.find('+', start);
    // A "+" right at the end is the key itself.
    if (plus == std::string_view::npos || plus + 1 == accelerator.size()) {
      parts.emplace_back(accelerator.substr(start));
      break;
    }
    parts.emplace_back(accelerator.substr(start, plus - start));
    start = plus + 1;
  }
  std::string mods;
  bool shift = false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto& m = parts[i];
    if (m == "CmdOrCtrl" || m == "Ctrl" || m == "Cmd" || m == "CommandOrControl") {
      mods += "<Primary>";
    } else if (m == "Alt" || m == "Option") {
      mods += "<Alt>";
    } else if (m == "Shift") {
      shift = true;
    }
  }
  std::string key = parts.empty() ? "" : parts.back();
  struct Name {
    std::string_view key, plain, shifted;
  };
  // Keys named by the keysym GTK expects; a shifted punctuation key types
  // another character, whose keysym is what the event carries.
  static constexpr Name names[] = {
      {",", "comma", "less"},
      {".", "period", "greater"},
      {"]", "bracketright", "braceright"},
      {"[", "bracketleft", "braceleft"},
      {"/", "slash", "question"},
      {";", "semicolon", "colon"},
      {"=", "equal", "plus"},
      {"-", "minus", "underscore"},
      {"+", "plus", ""},
      {"Up", "Up", ""},
      {"Down", "Down", ""},
      {"Left", "Left", ""},
      {"Right", "Right", ""},
      {"PageDown", "Page_Down", ""},
      {"PageUp", "Page_Up", ""},
      {"Tab", "Tab", ""},
  };
  for (const auto& n : names) {
    if (key == n.key) {
      if (shift && !n.shifted.empty()) return mods + std::string(n.shifted);
      return mods + (shift ? "<Shift>" : "") + std::string(n.plain);
    }
  }
  if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  }
  return mods + (shift ? "<Shift>" : "") + key;
}

}  // namespace corvalent::menu
