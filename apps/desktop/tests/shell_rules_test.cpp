// The shell's capability, its reading of page calls, its menu table and the
// menu-event routes.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "corvalent/desktop/capability.hpp"
#include "corvalent/desktop/menu.hpp"
#include "corvalent/desktop/request.hpp"

namespace corvalent {
namespace {

// Three answers are told apart: a listed plugin command is allowed, any other plugin command here
// is refused, and a name without the plugin prefix is left to the application, even when no such
// command exists.
TEST(Capability, AllowsOnlyWhatThePageUses) {
  using capability::Verdict;
  struct Case {
    std::string name;
    bool own_page;
    Verdict want;
  };
  // Names are matched whole: "plugin:window|close" is allowed, but the same name with a trailing
  // space is refused. A bare "plugin:" already counts as a plugin call, so it is refused rather
  // than passed on as an application command.
  const Case cases[] = {
      {"plugin:event|listen", true, Verdict::kAllowed},
      {"plugin:event|unlisten", true, Verdict::kAllowed},
      {"plugin:dialog|open", true, Verdict::kAllowed},
      {"plugin:window|close", true, Verdict::kAllowed},
      {"plugin:window|start_dragging", true, Verdict::kAllowed},
      {"plugin:window|keys_sent", true, Verdict::kAllowed},
      {"plugin:window|internal_toggle_maximize", true, Verdict::kAllowed},
      {"plugin:app|version", true, Verdict::kAllowed},
      {"plugin:menu|set_enabled", true, Verdict::kAllowed},
      // Changing windows, developer tools, forging events to other windows,
      // the updater: refused.
      {"plugin:window|set_title", true, Verdict::kRefused},
      {"plugin:webview|internal_toggle_devtools", true, Verdict::kRefused},
      {"plugin:event|emit_to", true, Verdict::kRefused},
      {"plugin:updater|check", true, Verdict::kRefused},
      {"plugin:window|close ", true, Verdict::kRefused},
      {"plugin:", true, Verdict::kRefused},
      // Application commands are never refused for want of a permission...
      {"core_version", true, Verdict::kApplication},
      {"no_such_command", true, Verdict::kApplication},
      {"", true, Verdict::kApplication},
      // ...but nothing is answered for another origin's page.
      {"core_version", false, Verdict::kRefused},
      {"plugin:window|close", false, Verdict::kRefused},
  };
  for (const auto& c : cases) {
    // The quotes in the message make the empty name and the trailing space visible when a case
    // fails.
    EXPECT_EQ(capability::check(c.name, c.own_page), c.want)
        << "'" << c.name << "' own=" << c.own_page;
  }
}

// Reduces a submenu to a list that can be compared in one go. Standard items all become "std", so
// tests that care which one it is check its standard field as well. Separators keep their "-" id.
std::vector<std::string> ids_of(const menu::Submenu& m) {
  std::vector<std::string> out;
  for (const auto& item : m.items) {
    if (item.standard != menu::Standard::kNone) {
      out.push_back("std");
    } else {
      out.emplace_back(item.row.id);
    }
  }
  return out;
}

TEST(PageCall, ReadsCallsAndRefusesWhatIsNotOne) {
  struct Case {
    std::string text;
    bool ok;
  };
  // A call needs a cmd that is a string, and it must appear once: a repeated key is refused
  // instead of letting one of the two win.
  const Case cases[] = {
      {R"({"cmd":"status","args":{"path":"/r"}})", true},
      {R"({"cmd":"status"})", true},
      {R"({"cmd":"status","args":[1]})", true},  // args that aren't an object read as none
      {R"({"cmd":1})", false},
      {R"({"args":{}})", false},
      {R"(["status"])", false},
      {R"({"cmd":"a","cmd":"b"})", false},
      {"", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    auto call = calls::read_call(c.text);
    EXPECT_EQ(call.has_value(), c.ok) << c.text;
    if (call) {
      // Holds for missing args and for args of another kind too, so code that takes a call can
      // look up names without checking first.
      EXPECT_TRUE(call->args.is_object()) << c.text;
    }
  }
  auto call = calls::read_call(R"({"cmd":"status","args":{"path":"/r"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "status");
  EXPECT_EQ(call->args["path"], "/r");
}

// Deep or huge calls are refused without being built or copied (a deep one
// once overflowed the stack while its value was copied).
TEST(PageCall, RefusesDeepAndHugeCalls) {
  // Puts depth arrays inside each other within args: nested(1) gives
  // {"cmd":"status","args":{"a":[]}}.
  auto nested = [](std::size_t depth) {
    return R"({"cmd":"status","args":{"a":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}}";
  };
  // The exact limit isn't fixed here: a hundred levels must pass and a million must not.
  EXPECT_TRUE(calls::read_call(nested(100)));
  EXPECT_FALSE(calls::read_call(nested(1'000'000)));
  // The message alone is 64 MiB (67,108,864 bytes), so the whole call is a little larger than
  // that. The one below, with a message of 1 MiB, must still be read.
  std::string huge =
      R"({"cmd":"commit","args":{"message":")" + std::string(64u << 20, 'x') + R"("}})";
  EXPECT_FALSE(calls::read_call(huge));
  std::string fits =
      R"({"cmd":"commit","args":{"message":")" + std::string(1u << 20, 'x') + R"("}})";
  EXPECT_TRUE(calls::read_call(fits));
}

// A Linux desktop's bar: no application menu, Quit last in File,
// Preferences last in Edit, About last in Help, no Zoom.
TEST(Menu, BarHoldsTheSubmenusInOrder) {
  auto bar = menu::build_menu();
  std::vector<std::string> titles;
  for (const auto& m : bar) titles.emplace_back(m.title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"File", "Edit", "View", "Repository", "Window", "Help"}));
  using V = std::vector<std::string>;
  // Close Tab is directly followed by Close Window.
  EXPECT_EQ(ids_of(bar[0]), (V{"open", "switch-repo", "-", "new-worktree", "new-worktree-pr", "-",
                               "close-repo", "-", "close-tab", "close-window", "-", "std"}));
  // The list above shows only "std" in the last place, so the kind is checked here.
  EXPECT_EQ(bar[0].items.back().standard, menu::Standard::kQuit);
  EXPECT_EQ(ids_of(bar[1]),
            (V{"std", "std", "-", "std", "std", "std", "std", "-", "find", "-", "settings"}));
  EXPECT_EQ(bar[1].items.back().row.label, "Preferences…");
  EXPECT_EQ(ids_of(bar[2]).back(), "std");
  EXPECT_EQ(ids_of(bar[4]), (V{"std", "-", "next-tab", "prev-tab"}));
  EXPECT_EQ(ids_of(bar[5]),
            (V{"help-docs", "help-changelog", "help-support", "-", "check-updates", "-", "std"}));
  EXPECT_EQ(bar[5].items.back().standard, menu::Standard::kAbout);
  EXPECT_EQ(bar[5].items.back().row.label, "About Corvalent");
  EXPECT_EQ(bar[0].items[0].row.label, "Open Repository…");
  EXPECT_EQ(bar[4].items[0].standard, menu::Standard::kMinimize);
}

TEST(Menu, CheckForUpdatesIsDisabledWithItsReasonInABuildThatDoesntCheck) {
  // Collects the reasons from the whole bar, not just from Help, so the comparison also shows that
  // no other item is made unavailable.
  for (bool checks : {true, false}) {
    std::vector<std::string> unavailable;
    for (const auto& m : menu::build_menu(checks)) {
      for (const auto& item : m.items) {
        if (!item.unavailable.empty()) {
          unavailable.push_back(std::string(item.row.id) + ": " + std::string(item.unavailable));
        }
      }
    }
    if (checks) {
      EXPECT_TRUE(unavailable.empty());
    } else {
      EXPECT_EQ(unavailable,
                (std::vector<std::string>{
                    "check-updates: This build of Corvalent doesn't check for updates."}));
    }
  }
}

TEST(Menu, CustomIdsAreRoutedAndHaveTheirAccelerators) {
  // Sets, so an id is counted once even if two items had it.
  std::set<std::string> custom;
  std::set<std::string> without_accelerator;
  for (const auto& m : menu::build_menu()) {
    for (const auto& item : m.items) {
      // Standard items and separators are not routed by id, so they take no part in the counts.
      if (item.standard != menu::Standard::kNone || item.separator()) continue;
      custom.emplace(item.row.id);
      if (!item.row.accelerator) without_accelerator.emplace(item.row.id);
    }
  }
  // The total splits into three help items, close-window and the 28 forwarded ids counted below.
  // Adding or removing a custom item changes this number, and one that is forwarded changes the
  // other as well.
  EXPECT_EQ(custom.size(), 32u);
  // Lists every custom item without a key, so one that loses its accelerator by mistake turns up
  // here.
  EXPECT_EQ(without_accelerator,
            (std::set<std::string>{"check-updates", "close-repo", "appearance", "commit", "stash",
                                   "repo-settings", "workspaces", "help-docs", "help-changelog",
                                   "help-support"}));
  std::size_t forwarded = 0;
  for (const auto& id : custom) {
    auto r = menu::route(id);
    if (id.starts_with("help-")) {
      EXPECT_EQ(r, menu::Route::kHelp) << id;
    } else if (id == "close-window") {
      EXPECT_EQ(r, menu::Route::kCloseWindow);
    } else {
      EXPECT_EQ(r, menu::Route::kForward) << id;
      ++forwarded;
    }
  }
  EXPECT_EQ(forwarded, 28u);
  // Ids are matched exactly, with no trimming or folding of case. The separator's id and names
  // such as "about" and "quit" lead nowhere.
  for (const char* other : {"", "Fetch", "fetch ", "about", "-", "quit"}) {
    EXPECT_EQ(menu::route(other), menu::Route::kIgnore) << other;
  }
}

// Each key does one thing: the desktop's own keys for the standard items,
// Ctrl+W the page's Close Tab, and no two items share a key.
TEST(Menu, StandardItemsHaveTheDesktopsKeysAndNoKeyIsTwice) {
  // One map for the whole bar, since an accelerator works whichever menu its item is in.
  std::map<std::string, std::string> by_key;
  std::map<std::string, std::string> standard;
  for (const auto& m : menu::build_menu()) {
    for (const auto& item : m.items) {
      // A separator's accelerator is passed over, as a row with the "-" id may still carry one.
      if (!item.row.accelerator || item.separator()) continue;
      // Keys are compared in GTK's form, so two different spellings of the same key would still be
      // found to clash.
      const std::string key = menu::gtk_accelerator(*item.row.accelerator);
      const std::string name(item.standard == menu::Standard::kNone ? item.row.id : item.row.label);
      // emplace leaves the first owner in place when the key is taken, so the message can name
      // both items.
      EXPECT_TRUE(by_key.emplace(key, name).second)
          << key << " for " << name << " and " << by_key[key];
      if (item.standard != menu::Standard::kNone) standard.emplace(item.row.label, key);
    }
  }
  // These are the only standard items whose rows name a key. A standard item that gains one must
  // be added here.
  EXPECT_EQ(standard, (std::map<std::string, std::string>{{"Quit", "<Primary>q"},
                                                          {"Toggle Full Screen", "F11"}}));
  // Looking up a key that no item has gives an empty string, so a lost accelerator shows as a
  // plain mismatch.
  EXPECT_EQ(by_key["<Primary>w"], "close-tab");
  EXPECT_EQ(by_key["<Primary><Shift>w"], "close-window");
  EXPECT_EQ(by_key["<Primary>comma"], "settings");
  EXPECT_EQ(by_key["<Primary>Page_Down"], "next-tab");
  EXPECT_EQ(by_key["<Primary>Page_Up"], "prev-tab");
  // The further keys of the tab items: forwarded ids, on keys no item has.
  std::map<std::string, std::string> more;
  for (const auto& k : menu::more_keys()) {
    const std::string key = menu::gtk_accelerator(k.accelerator);
    // Checked against the bar's keys collected above, so this loop has to come after the one that
    // fills by_key.
    EXPECT_FALSE(by_key.contains(key)) << key << " for " << k.id << " and " << by_key[key];
    EXPECT_EQ(menu::route(k.id), menu::Route::kForward) << k.id;
    more.emplace(key, k.id);
  }
  // Each tab command thus has two keys: next-tab has Page_Down from its menu item and Tab from
  // this table, both with Ctrl.
  EXPECT_EQ(more, (std::map<std::string, std::string>{{"<Primary>Tab", "next-tab"},
                                                      {"<Primary><Shift>Tab", "prev-tab"}}));
}

// Alt+letter opens a menu and a letter chooses an item in an open one: every
// title and item has a letter of its label, none twice in the bar or in one
// menu.
TEST(Menu, MnemonicsAreLettersOfTheirLabelsAndUniqueInTheirMenu) {
  // Checks that the label GTK gets has an underscore before a letter or digit, then returns the
  // mnemonic in lower case, so that 'R' and 'r' count as the same key. A mnemonic that is 0 leaves
  // the label unmarked and fails the first check.
  auto letter_of = [](std::string_view label, char mnemonic) {
    const std::string gtk = menu::mnemonic_label(label, mnemonic);
    auto at = gtk.find('_');
    EXPECT_NE(at, std::string::npos) << label << " has no mnemonic";
    EXPECT_TRUE(at + 1 < gtk.size() && std::isalnum(static_cast<unsigned char>(gtk[at + 1])))
        << label;
    return static_cast<char>(std::tolower(static_cast<unsigned char>(mnemonic)));
  };
  std::map<char, std::string> titles;
  for (const auto& m : menu::build_menu()) {
    const char t = letter_of(m.title, m.mnemonic);
    EXPECT_TRUE(titles.emplace(t, m.title).second) << m.title << " and " << titles[t];
    // Made anew for each menu: two menus may use the same letter, because only the open one
    // listens for it.
    std::map<char, std::string> items;
    for (const auto& item : m.items) {
      if (item.separator()) continue;
      const char c = letter_of(item.row.label, item.row.mnemonic);
      EXPECT_TRUE(items.emplace(c, item.row.label).second)
          << m.title << ": " << item.row.label << " and " << items[c];
    }
  }
  EXPECT_EQ(titles.size(), 6u);
  struct Case {
    std::string_view label;
    char mnemonic;
    const char* gtk;
  };
  // The mark goes before the letter and leaves its case alone. In "Open_Thing" the label's own
  // underscore is doubled, since GTK would otherwise read it as a second mark. With no mnemonic
  // the label comes back unchanged.
  for (const auto& c : {Case{"Preferences…", 'e', "Pr_eferences…"}, Case{"Pull", 'u', "P_ull"},
                        Case{"Close Repository", 'R', "Close _Repository"},
                        Case{"Open_Thing", 'O', "_Open__Thing"}, Case{"Quit", 0, "Quit"}}) {
    EXPECT_EQ(menu::mnemonic_label(c.label, c.mnemonic), c.gtk) << c.label;
  }
}

TEST(Menu, SeparatorsAreExactlyTheDashId) {
  menu::Submenu m{"T", {}};
  // The id alone decides. The first row is a separator in spite of its label and accelerator,
  // while "--" and "-x" only begin with a dash and are ordinary items.
  menu::menu_items(m, {{"-", "ignored", "CmdOrCtrl+X"}, {"--", "Two", {}}, {"-x", "X", {}}});
  ASSERT_EQ(m.items.size(), 3u);
  EXPECT_TRUE(m.items[0].separator());
  EXPECT_FALSE(m.items[1].separator());
  EXPECT_FALSE(m.items[2].separator());
}

TEST(Menu, AcceleratorsInGtkSyntax) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Letters become lower case and punctuation takes its key name. In "CmdOrCtrl++" the last plus
  // is the key itself, not a divider. Shift stays for letters, arrows and Tab, but is dropped for
  // brackets because the brace already implies it.
  const Case cases[] = {
      {"CmdOrCtrl+O", "<Primary>o"},
      {"CmdOrCtrl+Shift+N", "<Primary><Shift>n"},
      {"CmdOrCtrl+Alt+S", "<Primary><Alt>s"},
      {"CmdOrCtrl+,", "<Primary>comma"},
      {"CmdOrCtrl+1", "<Primary>1"},
      {"CmdOrCtrl+Shift+Down", "<Primary><Shift>Down"},
      // A shifted bracket types a brace, which is what the key event names.
      {"CmdOrCtrl+Shift+]", "<Primary>braceright"},
      {"CmdOrCtrl+Shift+[", "<Primary>braceleft"},
      {"CmdOrCtrl++", "<Primary>plus"},
      {"CmdOrCtrl+PageDown", "<Primary>Page_Down"},
      {"CmdOrCtrl+Shift+Tab", "<Primary><Shift>Tab"},
  };
  for (const auto& c : cases) EXPECT_EQ(menu::gtk_accelerator(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvalent
