// The window's menu bar: the application's menus, their accelerators, and
// the standard items the window answers itself.

#include <string>

#include "corvalent/desktop/config.hpp"
#include "corvalent/desktop/menu.hpp"
#include "gtk_shell.hpp"

namespace corvalent::platform::gtk {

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
  return bar;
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
    case S::kZoom:
      if (gtk_window_is_maximized(win)) {
        gtk_window_unmaximize(win);
      } else {
        gtk_window_maximize(win);
      }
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
