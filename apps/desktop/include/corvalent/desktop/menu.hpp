#pragma once
// The native menu bar as data: the platform layer builds its widgets from
// this, and menu events are routed by id.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent::menu {

struct MenuRow {
  std::string_view id;  // "-" is a separator
  std::string_view label;
  std::optional<std::string_view> accelerator;  // "CmdOrCtrl+Shift+N"
  // The letter of the label that Alt (in the bar) or the bare key (in an
  // open menu) chooses the item by; its first occurrence is underlined.
  char mnemonic = 0;
};

// Items the platform provides with its own action.
enum class Standard {
  kNone,
  kAbout,
  kQuit,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kMinimize,
  kFullScreen,
};

struct Item {
  MenuRow row;
  Standard standard = Standard::kNone;  // kNone: a custom item or a separator
  // Set on an item that can't act in this build: it is shown disabled, with
  // this as its tooltip.
  std::string_view unavailable;
  bool separator() const { return standard == Standard::kNone && row.id == "-"; }
};

struct Submenu {
  std::string_view title;
  std::vector<Item> items;
  char mnemonic = 0;
};

// The six submenus in bar order. A build that doesn't check for updates
// shows "Check for Updates…" disabled.
std::vector<Submenu> build_menu(bool checks_updates = true);

// Why "Check for Updates…" is disabled in a build that doesn't check.
inline constexpr std::string_view kNoUpdateChecks =
    "This build of Corvalent doesn't check for updates.";

// Keys for a menu id besides its item's own accelerator (the menu shows one
// key per item).
struct KeyBinding {
  std::string_view accelerator;
  std::string_view id;
};
const std::vector<KeyBinding>& more_keys();

// Appends the rows: "-" a separator, anything else a custom item.
void menu_items(Submenu& menu, const std::vector<MenuRow>& rows);

struct HelpLink {
  std::string_view id, label, target;
  char mnemonic = 0;
};
const std::vector<HelpLink>& help_links();

enum class Route { kHelp, kCloseWindow, kForward, kIgnore };
Route route(std::string_view id);

// A label in GTK's mnemonic syntax: an underscore before the first
// occurrence of `mnemonic`, the label's own underscores doubled.
std::string mnemonic_label(std::string_view label, char mnemonic);

// Items whose key waits for the page while the web view has the focus, so
// that a key typed in a text field never runs them: they change a
// repository or its remote.
bool changes_repository(std::string_view id);

// An accelerator in GTK's syntax ("<Primary><Shift>n"); CmdOrCtrl becomes
// Ctrl, and a shifted punctuation key is named by the character it types on
// a US layout ("<Primary>braceright" for CmdOrCtrl+Shift+]).
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace corvalent::menu
