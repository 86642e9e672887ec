// The window's menu bar: the application's menus, their accelerators, and
// the standard items the window answers itself.

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "corvalent/desktop/config.hpp"
#include "corvalent/desktop/menu.hpp"
#include "gtk_shell.hpp"
#include "test_hooks.hpp"

namespace corvalent::platform::gtk {

namespace {

// An item's label as shown, without its mnemonic's underscore.
const char* label_text(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  return GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : nullptr;
}

// The accelerator the item's activation is bound to, in GTK's syntax; empty
// for none.
std::string accelerator_of(GtkWidget* item) {
  std::string name;
  GList* closures = gtk_widget_list_accel_closures(item);
  for (GList* l = closures; l != nullptr && name.empty(); l = l->next) {
    auto* closure = static_cast<GClosure*>(l->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    if (group == nullptr) continue;
    GtkAccelKey* key = gtk_accel_group_find(
        group, +[](GtkAccelKey*, GClosure* c, gpointer want) -> gboolean { return c == want; },
        closure);
    if (key != nullptr && key->accel_key != 0) {
      gchar* n = gtk_accelerator_name(key->accel_key, key->accel_mods);
      name = n;
      g_free(n);
    }
  }
  g_list_free(closures);
  return name;
}

// Whether a key edits, moves or selects text in a text field of the web
// view. The web view turns a key into an editing command by the bindings of
// a GtkTextView under the desktop's key theme (the default or Emacs); this
// asks a hidden one the same way and stops every signal, so nothing moves.
class TextKeys {
 public:
  TextKeys() : view_(gtk_text_view_new()) {
    g_object_ref_sink(view_);
    // Swapped: each handler is called with this alone (the arguments after
    // it are the signal's, which it does not need).
    for (const char* name :
         {"delete-from-cursor", "backspace", "cut-clipboard", "copy-clipboard", "paste-clipboard",
          "select-all", "toggle-overwrite", "set-anchor", "insert-at-cursor"}) {
      g_signal_connect_swapped(view_, name, G_CALLBACK(+[](TextKeys* self) {
                                 self->text_ = true;
                                 self->stop();
                               }),
                               this);
    }
    // The web view has no command for a plain move by paragraphs (Ctrl+Up)
    // or by horizontal pages (Ctrl+PageDown): those keys stay the menu's.
    g_signal_connect(
        view_, "move-cursor",
        G_CALLBACK(+[](GtkTextView*, GtkMovementStep step, gint, gboolean extend, gpointer d) {
          auto* self = static_cast<TextKeys*>(d);
          self->text_ = step != GTK_MOVEMENT_HORIZONTAL_PAGES &&
                        (step != GTK_MOVEMENT_PARAGRAPHS || extend == TRUE);
          self->stop();
        }),
        this);
    // Bound keys that are no text key of the web view's: stopped only.
    for (const char* name :
         {"move-viewport", "move-focus", "insert-emoji", "toggle-cursor-visible"}) {
      g_signal_connect_swapped(view_, name, G_CALLBACK(+[](TextKeys* self) { self->stop(); }),
                               this);
    }
    for (const char* name : {"popup-menu", "show-help"}) {
      g_signal_connect_swapped(view_, name, G_CALLBACK(+[](TextKeys* self) -> gboolean {
                                 self->stop();
                                 return TRUE;
                               }),
                               this);
    }
  }
  TextKeys(const TextKeys&) = delete;
  TextKeys& operator=(const TextKeys&) = delete;

  bool is_text_key(GdkEventKey* e) {
    const auto mods = e->state & gtk_accelerator_get_default_mod_mask();
    // Undo and redo, which the web view's fields keep beside the bindings.
    const guint key = gdk_keyval_to_lower(e->keyval);
    if (mods == GDK_CONTROL_MASK && (key == GDK_KEY_z || key == GDK_KEY_y)) return true;
    if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_z) return true;
    text_ = false;
    gtk_bindings_activate_event(G_OBJECT(view_), e);
    return text_;
  }

 private:
  void stop() {
    const GSignalInvocationHint* hint = g_signal_get_invocation_hint(view_);
    if (hint != nullptr) g_signal_stop_emission(view_, hint->signal_id, hint->detail);
  }

  GtkWidget* view_;
  bool text_ = false;
};

// Made on the first key and kept for the program's life.
TextKeys& text_keys() {
  static auto* keys = new TextKeys;
  return *keys;
}

}  // namespace

GtkWidget* GtkShell::build_menu_bar(View& v, GtkWidget* box) {
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(v.window, accel);
  GtkWidget* bar = gtk_menu_bar_new();
  // The keys of the items the page can run: see the key handler below.
  struct PageKey {
    guint key;
    GdkModifierType mods;
    std::string id;
  };
  std::vector<PageKey> page_keys;
  std::vector<GtkWidget*> shells{bar};
  for (const auto& sub : menu::build_menu(options_.checks_updates)) {
    GtkWidget* top =
        gtk_menu_item_new_with_mnemonic(menu::mnemonic_label(sub.title, sub.mnemonic).c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    for (const auto& item : sub.items) {
      if (item.separator()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* w = gtk_menu_item_new_with_mnemonic(
          menu::mnemonic_label(item.row.label, item.row.mnemonic).c_str());
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
      if (!item.unavailable.empty()) {
        gtk_widget_set_sensitive(w, FALSE);
        gtk_widget_set_tooltip_text(w, std::string(item.unavailable).c_str());
      } else if (item.standard == menu::Standard::kNone &&
                 menu::route(item.row.id) == menu::Route::kForward) {
        v.menu_items.emplace(item.row.id, w);
      }
      struct Act {
        GtkShell* shell;
        View* view;
        menu::Standard standard;
        std::string id;
      };
      auto* act = new Act{this, &v, item.standard, std::string(item.row.id)};
      g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
            auto* a = static_cast<Act*>(d);
            a->shell->menu_chosen(*a->view, a->standard, a->id);
          }),
          act, +[](gpointer d, GClosure*) { delete static_cast<Act*>(d); }, GConnectFlags{});
      if (item.row.accelerator) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(menu::gtk_accelerator(*item.row.accelerator).c_str(), &key, &mods);
        if (key != 0) {
          gtk_widget_add_accelerator(w, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
          if (item.standard == menu::Standard::kNone &&
              menu::route(item.row.id) == menu::Route::kForward) {
            page_keys.push_back({key, mods, std::string(item.row.id)});
          }
        }
      }
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    shells.push_back(menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  g_object_unref(accel);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  v.menu_bar = bar;

  // The further keys of some items (Ctrl+Tab) are taken before the web view
  // and the window's focus keys see them, and act as their item does while
  // it can act.
  struct More {
    guint key;
    GdkModifierType mods;
    std::string id;
  };
  struct Keys {
    GtkShell* shell;
    View* view;
    std::vector<More> keys;
    std::vector<PageKey> page_keys;
  };
  auto* keys = new Keys{this, &v, {}, std::move(page_keys)};
  for (const auto& k : menu::more_keys()) {
    More m{0, GdkModifierType{}, std::string(k.id)};
    gtk_accelerator_parse(menu::gtk_accelerator(k.accelerator).c_str(), &m.key, &m.mods);
    if (m.key != 0) keys->keys.push_back(std::move(m));
  }
  g_signal_connect_data(
      v.window, "key-press-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer d) -> gboolean {
        auto* k = static_cast<Keys*>(d);
        // Shift+Tab arrives as ISO_Left_Tab.
        guint key = gdk_keyval_to_lower(e->keyval);
        if (key == GDK_KEY_ISO_Left_Tab || key == GDK_KEY_KP_Tab) key = GDK_KEY_Tab;
        const auto mods =
            static_cast<GdkModifierType>(e->state & gtk_accelerator_get_default_mod_mask());
        for (const auto& m : k->keys) {
          if (m.key != key || m.mods != mods) continue;
          auto it = k->view->menu_items.find(m.id);
          if (it == k->view->menu_items.end() || gtk_widget_is_sensitive(it->second)) {
            k->shell->menu_chosen(*k->view, menu::Standard::kNone, m.id);
          }
          return TRUE;
        }
        // While the page has the focus, an item's key that is also a text
        // key (Ctrl+Shift+Up selects to the paragraph's start), or that
        // changes a repository, goes to the page before the menu: a text
        // field keeps it, anywhere else the page runs the item as the menu
        // would (when it can act). The web view hands back a key it didn't
        // use, which then ends here.
        auto* web = GTK_WIDGET(k->view->web);
        if (web == nullptr || gtk_window_get_focus(k->view->window) != web) return FALSE;
        for (const auto& p : k->page_keys) {
          if (p.key != key || p.mods != mods) continue;
          if (!menu::changes_repository(p.id) && !text_keys().is_text_key(e)) return FALSE;
          gtk_widget_event(web, reinterpret_cast<GdkEvent*>(e));
          return TRUE;
        }
        return FALSE;
      }),
      keys, +[](gpointer d, GClosure*) { delete static_cast<Keys*>(d); }, GConnectFlags{});

  // The web view hands a key back to the window when the page didn't use
  // it, and lets the next key it gets pass for that one. A key handed back
  // while a menu is open goes to the menu instead: the web view would let
  // pass the next key typed into the page (the first letter after a menu's
  // Commit). Such a key goes back to the web view, which lets it go, and the
  // menu never acts on it.
  struct Seen {
    View* view;
    // The page may take a while to answer: a menu opened meanwhile can get
    // a key from well before it (a Shift pressed mid-message).
    std::array<std::tuple<GdkEventType, guint32, guint16>, 512> keys{};
    std::size_t at = 0;
  };
  auto* seen = new Seen{&v};
  auto record = +[](GtkWidget*, GdkEventKey* e, gpointer d) -> gboolean {
    auto* s = static_cast<Seen*>(d);
    s->keys[s->at] = {e->type, e->time, e->hardware_keycode};
    s->at = (s->at + 1) % s->keys.size();
    return FALSE;
  };
  g_signal_connect_data(
      v.web, "key-press-event", G_CALLBACK(record), seen,
      +[](gpointer d, GClosure*) { delete static_cast<Seen*>(d); }, GConnectFlags{});
  g_signal_connect(v.web, "key-release-event", G_CALLBACK(record), seen);
  auto handed_back = +[](GtkWidget*, GdkEventKey* e, gpointer d) -> gboolean {
    auto* s = static_cast<Seen*>(d);
    const auto key = std::make_tuple(e->type, e->time, e->hardware_keycode);
    if (s->view->web == nullptr || std::ranges::find(s->keys, key) == s->keys.end()) return FALSE;
    gtk_widget_event(GTK_WIDGET(s->view->web), reinterpret_cast<GdkEvent*>(e));
    return TRUE;
  };
  for (GtkWidget* shell : shells) {
    g_signal_connect(shell, "key-press-event", G_CALLBACK(handed_back), seen);
    g_signal_connect(shell, "key-release-event", G_CALLBACK(handed_back), seen);
  }
  publish_menu(v);
  return bar;
}

void GtkShell::set_menu_enabled(View& v, const nlohmann::json& args) {
  if (!args.is_object()) return;
  struct Part {
    const char* field;
    gboolean sensitive;
  };
  for (const auto& [field, on] : {Part{"enabled", TRUE}, Part{"disabled", FALSE}}) {
    auto list = args.find(field);
    if (list == args.end() || !list->is_array()) continue;
    for (const auto& id : *list) {
      if (!id.is_string()) continue;
      auto it = v.menu_items.find(id.template get<std::string>());
      if (it != v.menu_items.end()) gtk_widget_set_sensitive(it->second, on);
    }
  }
  publish_menu(v);
}

void GtkShell::publish_menu(const View& v) const {
  if (!test_hooks::wants_menu_state(options_.test) || v.menu_bar == nullptr) return;
  nlohmann::json bar = nlohmann::json::array();
  GList* tops = gtk_container_get_children(GTK_CONTAINER(v.menu_bar));
  for (GList* t = tops; t != nullptr; t = t->next) {
    auto* top = GTK_MENU_ITEM(t->data);
    nlohmann::json items = nlohmann::json::array();
    GtkWidget* sub = gtk_menu_item_get_submenu(top);
    GList* children = sub != nullptr ? gtk_container_get_children(GTK_CONTAINER(sub)) : nullptr;
    for (GList* c = children; c != nullptr; c = c->next) {
      auto* w = GTK_WIDGET(c->data);
      if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
        items.push_back({{"label", "-"}});
        continue;
      }
      const char* label = label_text(w);
      items.push_back({{"label", label != nullptr ? label : ""},
                       {"key", accelerator_of(w)},
                       {"sensitive", gtk_widget_get_sensitive(w) == TRUE}});
    }
    g_list_free(children);
    const char* title = label_text(GTK_WIDGET(top));
    bar.push_back({{"title", title != nullptr ? title : ""}, {"items", std::move(items)}});
  }
  g_list_free(tops);
  test_hooks::write_menu_state(options_.test, v.label, bar);
}

void GtkShell::menu_chosen(View& v, menu::Standard standard, const std::string& id) {
  using S = menu::Standard;
  GtkWindow* win = v.window;
  WebKitWebView* web = v.web;
  switch (standard) {
    case S::kNone:
      hooks_.menu(id);
      break;
    case S::kAbout:
      show_about(win);
      break;
    case S::kQuit:
      quit();
      break;
    case S::kUndo:
      webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case S::kRedo:
      webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_REDO);
      break;
    case S::kCut:
      webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case S::kCopy:
      webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case S::kPaste:
      webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case S::kSelectAll:
      webkit_web_view_execute_editing_command(web, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case S::kMinimize:
      gtk_window_iconify(win);
      break;
    case S::kFullScreen: {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
      if (gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(win);
      } else {
        gtk_window_fullscreen(win);
      }
      break;
    }
  }
}

}  // namespace corvalent::platform::gtk
