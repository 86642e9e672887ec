// A window: its web view and the view's signals, and the window's own
// signals (close, moves, state). The window manager draws its frame.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "app_icon.hpp"
#include "corvalent/desktop/config.hpp"
#include "corvalent/desktop/marks.hpp"
#include "gtk_memory.hpp"
#include "gtk_shell.hpp"
#include "test_hooks.hpp"

namespace corvalent::platform::gtk {

namespace {

bool theme_has_icon() {
  return gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "corvalent-desktop");
}

// The copy of the icon built into the program, at each size the theme has,
// smallest first.
GList* built_in_icons() {
  static GList* icons = [] {
    GList* list = nullptr;
    for (const auto& png : app_icon::pngs()) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
      if (loader == nullptr) continue;
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                  nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) {
          list = g_list_append(list, g_object_ref(pb));
        }
      }
      g_object_unref(loader);
    }
    return list;
  }();
  return icons;
}

// The application icon: the installed theme's when there is one, else the
// copy built into the program.
void set_window_icon(GtkWindow* window) {
  if (theme_has_icon()) {
    gtk_window_set_icon_name(window, "corvalent-desktop");
    return;
  }
  if (GList* icons = built_in_icons()) gtk_window_set_icon_list(window, icons);
}

void refuse_page_menus(WebKitWebView* web) {
  // The page draws its own menus. Where it has none the web view's menu
  // (Back, Reload, Inspect) is refused; a text field keeps its edit menu.
  g_signal_connect(web, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer) -> gboolean {
                     if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
                     GList* items = g_list_copy(webkit_context_menu_get_items(menu));
                     for (GList* l = items; l != nullptr; l = l->next) {
                       auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
                       switch (webkit_context_menu_item_get_stock_action(item)) {
                         case WEBKIT_CONTEXT_MENU_ACTION_CUT:
                         case WEBKIT_CONTEXT_MENU_ACTION_COPY:
                         case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                         case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                           break;
                         default:
                           webkit_context_menu_remove(menu, item);
                       }
                     }
                     g_list_free(items);
                     return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
                   }),
                   nullptr);
}

void follow_drag(View& v) {
  // A move the page asked for starts once the pointer has gone past the
  // drag threshold, and is dropped when the button comes up before that.
  g_signal_connect(v.web, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventMotion* e, gpointer d) -> gboolean {
                     auto* view = static_cast<View*>(d);
                     if (!view->drag_pending) return FALSE;
                     if ((e->state & GDK_BUTTON1_MASK) == 0) {
                       view->drag_pending = false;
                       return FALSE;
                     }
                     int threshold = 8;
                     g_object_get(gtk_widget_get_settings(w), "gtk-dnd-drag-threshold", &threshold,
                                  nullptr);
                     if (std::abs(e->x_root - view->drag_x) < threshold &&
                         std::abs(e->y_root - view->drag_y) < threshold) {
                       return FALSE;
                     }
                     view->drag_pending = false;
                     gtk_window_begin_move_drag(view->window, 1, static_cast<int>(view->drag_x),
                                                static_cast<int>(view->drag_y), e->time);
                     return TRUE;
                   }),
                   &v);
  g_signal_connect(v.web, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer d) -> gboolean {
                     if (e->button == 1) static_cast<View*>(d)->drag_pending = false;
                     return FALSE;
                   }),
                   &v);
}

}  // namespace

WebKitWebView* GtkShell::make_web_view(WebKitUserContentManager* ucm) {
  // Every window's page runs in one web process: a process of its own costs
  // a second window about 200 MB (WebKit, its script engine and the GL
  // driver it loads), the shared one about 20 MB. Each view is made related
  // to one view that belongs to no window and loads nothing, kept while the
  // shell runs: a view takes the process of the view it is related to when
  // it starts one, also after that process ended, as long as that view is
  // there. Relating each to the window before it would leave a window whose
  // window before it was closed a process of its own after a crash.
  if (shared_view_ == nullptr) {
    // Its related views take over being driven by automation from it.
    shared_view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "is-controlled-by-automation",
                     options_.test.automation ? TRUE : FALSE, nullptr)));
  }
  auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", shared_view_,
                                           "user-content-manager", ucm, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(web);
  // Without a GPU WebKit's compositor draws every layer on the CPU:
  // drawing without layers costs less there.
  if (software_rendering()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  test_hooks::prepare_settings(settings, options_.test);
  // The page draws its own tooltips, kept off its menus and dialogs; the
  // view's would stay over them. Stopping the query keeps its handler from running.
  g_signal_connect(
      web, "query-tooltip",
      G_CALLBACK(+[](GtkWidget* w, gint, gint, gboolean, GtkTooltip*, gpointer) -> gboolean {
        g_signal_stop_emission_by_name(w, "query-tooltip");
        return FALSE;
      }),
      nullptr);
  // The minimum is the page's own area; the window adds its menu bar and frame.
  gtk_widget_set_size_request(GTK_WIDGET(web), config::kWindow.min_width,
                              config::kWindow.min_height);
  return web;
}

void GtkShell::connect_web_view(View& v, std::shared_ptr<bool> alive) {
  refuse_page_menus(v.web);
  follow_drag(v);
  // Only the page's own origin; everything else opens nothing.
  g_signal_connect(v.web, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                  WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
                     WebKitNavigationAction* a =
                         webkit_navigation_policy_decision_get_navigation_action(nav);
                     WebKitURIRequest* r = webkit_navigation_action_get_request(a);
                     const char* uri = webkit_uri_request_get_uri(r);
                     if (on_origin(uri, static_cast<GtkShell*>(self)->options_.origin) ||
                         (uri != nullptr && std::string_view(uri) == "about:blank")) {
                       webkit_policy_decision_use(d);
                     } else {
                       webkit_policy_decision_ignore(d);
                     }
                     return TRUE;
                   }),
                   this);
  // A page that does not load (a development server that is not running)
  // says so where the user started the program.
  g_signal_connect(
      v.web, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                     gpointer self) -> gboolean {
        // Refused navigation elsewhere is no failure of ours.
        if (on_origin(uri, static_cast<GtkShell*>(self)->options_.origin) &&
            !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
          fmt::print(stderr, "corvalent-desktop: couldn't load {}: {}\n", uri, error->message);
        }
        return FALSE;
      }),
      this);
  g_signal_connect(v.web, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // Runs before the web view's own handler, which queues the key for the page.
  g_signal_connect(v.web, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer d) -> gboolean {
                     auto* view = static_cast<View*>(d);
                     const auto key = std::make_pair(e->time, e->hardware_keycode);
                     if (std::ranges::find(view->keys_recent, key) != view->keys_recent.end()) {
                       return FALSE;
                     }
                     view->keys_recent[view->keys_recent_at] = key;
                     view->keys_recent_at = (view->keys_recent_at + 1) % view->keys_recent.size();
                     ++view->keys_sent;
                     return FALSE;
                   }),
                   &v);
  // The window is titled as the page's document is (the repository shown),
  // so that window lists tell windows apart; a document without one leaves
  // the program's name.
  g_signal_connect(v.web, "notify::title",
                   G_CALLBACK(+[](WebKitWebView* web, GParamSpec*, gpointer d) {
                     const char* title = webkit_web_view_get_title(web);
                     gtk_window_set_title(static_cast<View*>(d)->window,
                                          title != nullptr && *title != '\0'
                                              ? title
                                              : std::string(config::kWindow.title).c_str());
                   }),
                   &v);
  // A new document listens afresh. The view may outlive its window's record.
  struct LoadData {
    View* view;
    std::shared_ptr<bool> alive;
  };
  g_signal_connect_data(
      v.web, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
        auto* l = static_cast<LoadData*>(d);
        if (e == WEBKIT_LOAD_COMMITTED && *l->alive) {
          l->view->listening.clear();
          l->view->replacing = false;
          l->view->keys_sent = 0;
          l->view->keys_recent = {};
        }
      }),
      new LoadData{&v, alive}, +[](gpointer d, GClosure*) { delete static_cast<LoadData*>(d); },
      GConnectFlags{});
  // A page whose web process ended is loaded again; as with any new
  // document, the events sent meanwhile wait for it to listen, rather than
  // reaching a page that has gone.
  g_signal_connect_data(
      v.web, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* web, WebKitWebProcessTerminationReason, gpointer d) {
        auto* l = static_cast<LoadData*>(d);
        if (*l->alive) {
          l->view->listening.clear();
          l->view->replacing = true;
        }
        // Loaded anew rather than reloaded: a load in a view without a web
        // process starts it the way a new view does, in the process of the
        // view it was made related to, so that the windows share one
        // process again. A reload would give each page a process of its own.
        const char* uri = webkit_web_view_get_uri(web);
        if (uri != nullptr && *uri != '\0') {
          webkit_web_view_load_uri(web, std::string(uri).c_str());
        } else {
          webkit_web_view_reload(web);
        }
      }),
      new LoadData{&v, std::move(alive)},
      +[](gpointer d, GClosure*) { delete static_cast<LoadData*>(d); }, GConnectFlags{});
}

void GtkShell::connect_window(View& v, std::shared_ptr<bool> alive) {
  struct CloseData {
    GtkShell* shell;
    std::string label;
    std::shared_ptr<bool> alive;
  };
  auto* cd = new CloseData{this, v.label, std::move(alive)};
  g_signal_connect_data(v.window, "delete-event",
                        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                          auto* c = static_cast<CloseData*>(d);
                          if (View* view = c->shell->find(c->label)) c->shell->remember(*view);
                          c->shell->hooks_.close_requested(c->label);
                          return FALSE;
                        }),
                        cd, nullptr, GConnectFlags{});
  // Moves and resizes arrive as configure events, maximising and full
  // screen as window-state events.
  auto on_change = +[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
    auto* c = static_cast<CloseData*>(d);
    if (*c->alive) c->shell->state_changed(c->label);
    return FALSE;
  };
  g_signal_connect(v.window, "configure-event", G_CALLBACK(on_change), cd);
  g_signal_connect(v.window, "window-state-event", G_CALLBACK(on_change), cd);
  g_signal_connect_data(
      v.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
        auto* c = static_cast<CloseData*>(d);
        if (!*c->alive) return;
        *c->alive = false;
        GtkShell* shell = c->shell;
        // Only this window's own record: the label may name a newer window.
        if (auto it = shell->views_.find(c->label);
            it != shell->views_.end() && it->second->alive == c->alive) {
          shell->views_.erase(it);
          std::erase(shell->order_, c->label);
        }
        shell->states_.save();
        if (shell->views_.empty() && !shell->quitting_) shell->quit();
      }),
      cd, +[](gpointer d, GClosure*) { delete static_cast<CloseData*>(d); }, GConnectFlags{});
}

bool GtkShell::create_window(const std::string& label, const std::string& url) {
  if (exists(label)) return false;
  auto owned = std::make_unique<View>();
  View& v = *owned;
  v.label = label;
  v.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  set_window_icon(v.window);
  // The window manager's own frame and title, as the desktop draws every
  // other program's: its buttons, their side and its theme are the user's.
  gtk_window_set_title(v.window, std::string(config::kWindow.title).c_str());

  // Turns false when the window's record goes; the view may outlive it.
  auto alive = v.alive;
  marks::mark("window-begun");
  WebKitUserContentManager* ucm = page_bridge(v, alive);
  v.web = make_web_view(ucm);
  marks::mark("web-view-made");
  g_object_unref(ucm);
  connect_web_view(v, alive);
  // The web process starts on the load: it loads the page while the rest of
  // the window is built and shown.
  webkit_web_view_load_uri(v.web, url.c_str());
  marks::mark("web-view-loading");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = build_menu_bar(v, box);
  // The default size is the page's area too: the menu bar comes on top.
  gtk_widget_show_all(bar);
  int bar_height = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
  gtk_window_set_default_size(v.window, config::kWindow.width, config::kWindow.height + bar_height);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(v.web), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(v.window), box);

  if (const auto* g = states_.find(label)) {
    gtk_window_set_default_size(v.window, g->width, g->height);
    gtk_window_move(v.window, g->x, g->y);
    if (g->maximized) gtk_window_maximize(v.window);
    if (g->fullscreen) gtk_window_fullscreen(v.window);
  }
  connect_window(v, std::move(alive));

  views_[label] = std::move(owned);
  order_.push_back(label);
  gtk_widget_show_all(GTK_WIDGET(v.window));
  gtk_widget_grab_focus(GTK_WIDGET(v.web));
  marks::mark("window-shown");
  return true;
}

void show_about(GtkWindow* parent) {
  // The About panel's logo is the application icon (without one GTK draws a
  // missing-image icon): the theme's, else the largest built-in size up to 128 px.
  GdkPixbuf* logo = nullptr;
  if (!theme_has_icon()) {
    for (GList* l = built_in_icons(); l != nullptr; l = l->next) {
      auto* pb = GDK_PIXBUF(l->data);
      if (gdk_pixbuf_get_width(pb) <= 128) logo = pb;
    }
  }
  const std::string name(config::kProductName);
  const std::string version(config::kVersion);
  if (logo != nullptr) {
    gtk_show_about_dialog(parent, "program-name", name.c_str(), "version", version.c_str(), "logo",
                          logo, nullptr);
  } else {
    gtk_show_about_dialog(parent, "program-name", name.c_str(), "version", version.c_str(),
                          "logo-icon-name", "corvalent-desktop", nullptr);
  }
}

}  // namespace corvalent::platform::gtk
