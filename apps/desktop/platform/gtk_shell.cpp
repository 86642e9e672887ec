// GTK 3 windows with a WebKitGTK view each, serving the page from the
// application's own scheme: the shell's shared web context, its windows by
// label and their recorded state. The window, page bridge, menu and scheme
// have files of their own.

#include "gtk_shell.hpp"

#include <memory>
#include <string>

#include "corvalent/desktop/config.hpp"
#include "gtk_memory.hpp"
#include "test_hooks.hpp"

namespace corvalent::platform {

namespace gtk {

GtkShell::GtkShell(Options options, Hooks hooks)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      main_thread_(std::make_shared<MainThread>([](std::function<void()> fn) {
        auto* boxed = new std::function<void()>(std::move(fn));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
              (*static_cast<std::function<void()>*>(p))();
              return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
      })) {
  states_ = window_state::File::load(options_.data_folder + "/.window-state.json");
  std::string data = options_.data_folder + "/webkit";
  std::string cache =
      options_.cache_folder.empty() ? std::string() : options_.cache_folder + "/webkit";
  WebKitWebsiteDataManager* mgr =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                      cache.empty() ? nullptr : cache.c_str(), nullptr);
  context_ = new_web_context(mgr);
  g_object_unref(mgr);
  register_scheme();
  // Under automation a driver's session starts in the main window.
  test_hooks::prepare(context_, options_.test, [this]() -> WebKitWebView* {
    const std::string main(config::kMainLabel);
    if (!exists(main)) create_window(main, options_.origin + "/" + std::string(config::kPage));
    View* v = find(main);
    return v != nullptr ? v->web : nullptr;
  });
}

GtkShell::~GtkShell() {
  main_thread_->end();
  if (save_timer_ != 0) g_source_remove(save_timer_);
  for (auto& [label, v] : views_) *v->alive = false;
  if (shared_view_ != nullptr) g_object_unref(shared_view_);
  if (context_ != nullptr) g_object_unref(context_);
}

void GtkShell::post(std::function<void()> fn) {
  (void)main_thread_->post(std::move(fn));
}

void GtkShell::present(const std::string& label) {
  if (View* v = find(label)) {
    gtk_window_deiconify(v->window);
    gtk_widget_show_all(GTK_WIDGET(v->window));
    gtk_window_present(v->window);
  }
}

void GtkShell::close(const std::string& label) {
  if (View* v = find(label)) gtk_window_close(v->window);
}

bool GtkShell::focused(const std::string& label) const {
  auto it = views_.find(label);
  return it != views_.end() && gtk_window_is_active(it->second->window);
}

std::optional<std::string> GtkShell::url(const std::string& label) const {
  auto it = views_.find(label);
  if (it == views_.end()) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(it->second->web);
  if (uri == nullptr) return std::nullopt;
  return std::string(uri);
}

void GtkShell::load(const std::string& label, const std::string& url) {
  View* v = find(label);
  if (v == nullptr) return;
  v->listening.clear();
  v->replacing = true;
  webkit_web_view_load_uri(v->web, url.c_str());
}

int GtkShell::run() {
  gtk_main();
  // Nothing more reaches the windows: replies and events still coming from
  // workers are dropped, and a worker waiting for the main thread goes on.
  main_thread_->end();
  save_states();
  return 0;
}

void GtkShell::quit() {
  quitting_ = true;
  gtk_main_quit();
}

View* GtkShell::find(const std::string& label) {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

// A window moved, was resized, maximised or made full screen: its state is
// written once the changes have settled, so a program that ends without
// quitting (killed, crashed, logged out) still brings it back.
void GtkShell::state_changed(const std::string& label) {
  changed_.insert(label);
  if (save_timer_ != 0) g_source_remove(save_timer_);
  save_timer_ = g_timeout_add(
      kStateSaveDelayMs,
      [](gpointer p) -> gboolean {
        auto* self = static_cast<GtkShell*>(p);
        self->save_timer_ = 0;
        for (const auto& l : self->changed_) {
          if (View* v = self->find(l)) self->remember(*v);
        }
        self->changed_.clear();
        self->states_.save();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::save_states() {
  for (const auto& [label, v] : views_) remember(*v);
  states_.save();
}

void GtkShell::remember(View& v) {
  window_state::Geometry g;
  gtk_window_get_position(v.window, &g.x, &g.y);
  gtk_window_get_size(v.window, &g.width, &g.height);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(v.window));
  if (gw != nullptr) {
    GdkWindowState s = gdk_window_get_state(gw);
    g.maximized = (s & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    g.fullscreen = (s & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (g.maximized || g.fullscreen) {
      // Keep the size the window returns to.
      if (const auto* old = states_.find(v.label)) {
        g.x = old->x;
        g.y = old->y;
        g.width = old->width;
        g.height = old->height;
      }
    }
  }
  g.visible = gtk_widget_get_visible(GTK_WIDGET(v.window));
  g.decorated = true;
  states_.set(v.label, g);
}

}  // namespace gtk

std::unique_ptr<Shell> open(int* argc, char*** argv, Options options, Hooks hooks) {
  prepare_memory_environment();
  if (!gtk_init_check(argc, argv)) return nullptr;
  return std::make_unique<gtk::GtkShell>(std::move(options), std::move(hooks));
}

}  // namespace corvalent::platform
