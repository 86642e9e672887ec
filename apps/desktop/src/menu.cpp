/*
 * Describes the menu bar as tables of rows and turns it into submenus, then says what a chosen row
 * leads to. Row ids tie the parts together: build_menu() puts them in the bar, and route() sorts a
 * chosen id into a help link, closing the window, forwarding or nothing. mnemonic_label() and
 * gtk_accelerator() rewrite labels and key names into the notation GTK reads.
 */
#include "corvalent/desktop/menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "corvalent/desktop/config.hpp"

namespace corvalent::menu {

namespace {

// The last field is the mnemonic letter. It must occur in the label in the same letter case,
// because mnemonic_label() compares exactly.
const std::vector<MenuRow> kUpdateRows = {{"check-updates", "Check for Updates…", {}, 'U'}};
// The desktop's name and place for the application's settings: the end of Edit.
const std::vector<MenuRow> kSettingsRows = {{"settings", "Preferences…", "CmdOrCtrl+,", 'e'}};
// A row with the id "-" is a separator, the same as separator() builds. Mnemonics should stay
// distinct within a whole menu, including the rows build_menu() adds, which for File are W and Q.
const std::vector<MenuRow> kFileRows = {
    {"open", "Open Repository…", "CmdOrCtrl+O", 'O'},
    {"switch-repo", "Switch Repository…", "CmdOrCtrl+P", 'S'},
    {"-", "", {}},
    {"new-worktree", "New Worktree…", "CmdOrCtrl+N", 'N'},
    {"new-worktree-pr", "New Worktree from Pull Request…", "CmdOrCtrl+Shift+N", 'P'},
    {"-", "", {}},
    {"close-repo", "Close Repository", {}, 'R'},
    {"-", "", {}},
    {"close-tab", "Close Tab", "CmdOrCtrl+W", 'C'},
};
const std::vector<MenuRow> kViewRows = {
    {"show-changes", "Changes", "CmdOrCtrl+1", 'C'},
    {"show-history", "History", "CmdOrCtrl+2", 'H'},
    {"show-worktrees", "Worktrees", "CmdOrCtrl+3", 'W'},
    {"-", "", {}},
    {"toggle-sidebar", "Toggle Sidebar", "CmdOrCtrl+Alt+S", 'S'},
    {"toggle-detail", "Toggle Inspector", "CmdOrCtrl+Alt+I", 'I'},
    {"-", "", {}},
    {"palette", "Command Palette…", "CmdOrCtrl+K", 'P'},
    {"appearance", "Appearance…", {}, 'A'},
};
// Pull uses a lower-case 'u' because Push already has P; the letter has to match the label's own
// spelling.
const std::vector<MenuRow> kRepoRows = {
    {"commit", "Commit Staged Changes", {}, 'C'},
    {"stash", "Stash All Changes", {}, 'S'},
    {"-", "", {}},
    {"fetch", "Fetch", "CmdOrCtrl+Alt+F", 'F'},
    {"pull", "Pull", "CmdOrCtrl+Shift+Down", 'u'},
    {"push", "Push", "CmdOrCtrl+Shift+Up", 'P'},
    {"-", "", {}},
    {"new-branch", "New Branch…", "CmdOrCtrl+Shift+B", 'B'},
    {"-", "", {}},
    {"reveal", "Show in File Manager", "CmdOrCtrl+Shift+R", 'M'},
    {"terminal", "Open in Terminal", "CmdOrCtrl+Alt+T", 'T'},
    {"-", "", {}},
    {"repo-settings", "Repository Settings…", {}, 'R'},
    {"workspaces", "Workspaces and Identities…", {}, 'W'},
};
const std::vector<MenuRow> kTabRows = {
    {"next-tab", "Show Next Tab", "CmdOrCtrl+PageDown", 'N'},
    {"prev-tab", "Show Previous Tab", "CmdOrCtrl+PageUp", 'P'},
};
// Second shortcuts for rows that already show another one, such as Ctrl+PageDown for next-tab.
// They are kept apart because a row holds a single accelerator.
const std::vector<KeyBinding> kMoreKeys = {
    {"CmdOrCtrl+Tab", "next-tab"},
    {"CmdOrCtrl+Shift+Tab", "prev-tab"},
};

// A new row needs its id here as well, or route() answers kIgnore and choosing it does nothing.
// Help links and close-window are absent because route() settles them earlier.
const std::vector<std::string_view> kForwarded = {
    "check-updates",  "settings",        "open",         "switch-repo",
    "new-worktree",   "new-worktree-pr", "close-repo",   "close-tab",
    "find",           "show-changes",    "show-history", "show-worktrees",
    "toggle-sidebar", "toggle-detail",   "palette",      "appearance",
    "commit",         "stash",           "fetch",        "pull",
    "push",           "new-branch",      "reveal",       "terminal",
    "repo-settings",  "workspaces",      "next-tab",     "prev-tab",
};

Item standard(Standard s, std::string_view label, char mnemonic,
              std::optional<std::string_view> accelerator = {}) {
  // The id stays empty, so a standard item is recognised by its Standard value and route() would
  // ignore it.
  return Item{{"", label, accelerator, mnemonic}, s};
}
Item separator() {
  return Item{{"-", "", {}}};
}

// The About label outlives every call.
const std::string& about_label() {
  // Built once on the first call and kept, so a view of the text stays valid after build_menu()
  // returns.
  static const std::string label = fmt::format("About {}", config::kProductName);
  return label;
}

}  // namespace

void menu_items(Submenu& menu, const std::vector<MenuRow>& rows) {
  // Appends, so rows land behind whatever the menu already holds; build_menu() relies on this for
  // the order.
  for (const auto& row : rows) menu.items.push_back(Item{row});
}

const std::vector<HelpLink>& help_links() {
  // Both build_menu() and route() read this list, so a link added here gets its row and its route
  // without further changes.
  static const std::vector<HelpLink> links = {
      {"help-docs", "Corvalent Help", config::kHelpDocs, 'H'},
      {"help-changelog", "Release Notes", config::kHelpChangelog, 'R'},
      {"help-support", "Contact Support", config::kHelpSupport, 'S'},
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

  Submenu file{"File", {}, 'F'};
  menu_items(file, kFileRows);
  // Ctrl+W stays the page's Close Tab, so Close Window keeps Ctrl+Shift+W.
  file.items.push_back(Item{{"close-window", "Close Window", "CmdOrCtrl+Shift+W", 'W'}});
  file.items.push_back(separator());
  file.items.push_back(standard(Standard::kQuit, "Quit", 'Q', "CmdOrCtrl+Q"));
  bar.push_back(std::move(file));

  Submenu edit{"Edit", {}, 'E'};
  // The editing items up to Select All carry no accelerator here, unlike Quit and Full Screen.
  edit.items.push_back(standard(Standard::kUndo, "Undo", 'U'));
  edit.items.push_back(standard(Standard::kRedo, "Redo", 'R'));
  edit.items.push_back(separator());
  edit.items.push_back(standard(Standard::kCut, "Cut", 't'));
  edit.items.push_back(standard(Standard::kCopy, "Copy", 'C'));
  edit.items.push_back(standard(Standard::kPaste, "Paste", 'P'));
  edit.items.push_back(standard(Standard::kSelectAll, "Select All", 'A'));
  edit.items.push_back(separator());
  // An ordinary row among standard ones: its id goes through route() and comes out as kForward.
  edit.items.push_back(Item{{"find", "Find in History…", "CmdOrCtrl+F", 'F'}});
  edit.items.push_back(separator());
  menu_items(edit, kSettingsRows);
  bar.push_back(std::move(edit));

  Submenu view{"View", {}, 'V'};
  menu_items(view, kViewRows);
  view.items.push_back(separator());
  view.items.push_back(standard(Standard::kFullScreen, "Toggle Full Screen", 'F', "F11"));
  bar.push_back(std::move(view));

  Submenu repo{"Repository", {}, 'R'};
  menu_items(repo, kRepoRows);
  bar.push_back(std::move(repo));

  Submenu window{"Window", {}, 'W'};
  window.items.push_back(standard(Standard::kMinimize, "Minimize", 'M'));
  window.items.push_back(separator());
  menu_items(window, kTabRows);
  bar.push_back(std::move(window));

  Submenu help{"Help", {}, 'H'};
  for (const auto& link : help_links())
    help.items.push_back(Item{{link.id, link.label, {}, link.mnemonic}});
  help.items.push_back(separator());
  menu_items(help, kUpdateRows);
  // back() is the update row only because kUpdateRows has a single row and was appended just
  // above. The row stays in the menu and carries a reason, so the menu keeps its shape either way.
  if (!checks_updates) help.items.back().unavailable = kNoUpdateChecks;
  help.items.push_back(separator());
  help.items.push_back(standard(Standard::kAbout, about_label(), 'A'));
  bar.push_back(std::move(help));
  return bar;
}

// The order matters only if an id is in two places: a help link wins over the rest. Separators and
// standard items, with the ids "-" and "", fall through to kIgnore.
Route route(std::string_view id) {
  for (const auto& link : help_links()) {
    if (link.id == id) return Route::kHelp;
  }
  if (id == "close-window") return Route::kCloseWindow;
  if (std::ranges::find(kForwarded, id) != kForwarded.end()) return Route::kForward;
  return Route::kIgnore;
}

std::string mnemonic_label(std::string_view label, char mnemonic) {
  std::string out;
  // A mnemonic of 0 means none, so the label counts as marked from the start and gets no mark.
  bool marked = mnemonic == 0;
  for (char c : label) {
    if (c == '_') {
      // GTK reads a single underscore as the mark for the next letter, so a real one is doubled:
      // "a_b" becomes "a__b".
      out += "__";
      continue;
    }
    // Only the first match is marked: "Preferences…" with 'e' gives "Pr_eferences…". A letter that
    // doesn't occur leaves the label unmarked.
    if (!marked && c == mnemonic) {
      out += '_';
      marked = true;
    }
    out += c;
  }
  return out;
}

bool changes_repository(std::string_view id) {
  // These ids are compared as text, so renaming one in kRepoRows means renaming it here too.
  // new-branch is in the same menu but does not count.
  return id == "fetch" || id == "pull" || id == "push" || id == "commit" || id == "stash";
}

std::string gtk_accelerator(std::string_view accelerator) {
  // Splits at each "+": "CmdOrCtrl+Shift+N" gives three parts, the last being the key. "Ctrl++"
  // gives "Ctrl" and "+".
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
  // Shift is held back rather than added to mods, because for some keys it changes the key's name
  // instead.
  bool shift = false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto& m = parts[i];
    // The loop stops before the last part, which is the key. A modifier that isn't recognised is
    // dropped without an error.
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
    // An empty shifted name means Shift is written out as a modifier for that key.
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
      // "CmdOrCtrl+Shift+," gives "<Primary>less" with no "<Shift>", while "CmdOrCtrl+Shift+Up"
      // gives "<Primary><Shift>Up".
      if (shift && !n.shifted.empty()) return mods + std::string(n.shifted);
      return mods + (shift ? "<Shift>" : "") + std::string(n.plain);
    }
  }
  // A single letter is lowered, so "CmdOrCtrl+Shift+W" gives "<Primary><Shift>w". Longer names
  // such as "F11" pass unchanged, and so do digits.
  if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  }
  return mods + (shift ? "<Shift>" : "") + key;
}

}  // namespace corvalent::menu
