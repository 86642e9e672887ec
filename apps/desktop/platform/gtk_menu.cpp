// The window's menu bar: the application's menus, their accelerators, and
// the standard items the window answers itself.

#include <string>
#include <vector>

#include "corvalent/desktop/config.hpp"
#include "corvalent/desktop/menu.hpp"
#include "gtk_shell.hpp"
#include "test_hooks.hpp"

namespace corvalent::platform::gtk {

namespace {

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

}  // namespace

GtkWidget* GtkShell::build_menu_bar(View& v, GtkWidget* box) {
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(v.window, accel);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& sub : menu::build_menu(options_.checks_updates)) {
    GtkWidget* top = gtk_menu_item_new_with_label(std::string(sub.title).c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    for (const auto& item : sub.items) {
      if (item.separator()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* w = gtk_menu_item_new_with_label(std::string(item.row.label).c_str());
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
        }
      }
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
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
  };
  auto* keys = new Keys{this, &v, {}};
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
        return FALSE;
      }),
      keys, +[](gpointer d, GClosure*) { delete static_cast<Keys*>(d); }, GConnectFlags{});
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
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
      items.push_back({{"label", label != nullptr ? label : ""},
                       {"key", accelerator_of(w)},
                       {"sensitive", gtk_widget_get_sensitive(w) == TRUE}});
    }
    g_list_free(children);
    const char* title = gtk_menu_item_get_label(top);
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
