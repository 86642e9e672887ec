// GTK 3 windows with a WebKitGTK view each, serving the page from the
// application's own scheme.

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "app_icon.hpp"
#include "bench_marks.hpp"
#include "corvalent/desktop/capability.hpp"
#include "corvalent/desktop/config.hpp"
#include "corvalent/desktop/menu.hpp"
#include "corvalent/desktop/window_state.hpp"
#include "gtk_memory.hpp"
#include "platform.hpp"

namespace corvalent::platform {

namespace {

// Installed at document start in every page: the page interface.
constexpr const char* kShim = R"JS(
(() => {
  if (window.__CORVALENT_SHELL__) return;
  const shell = {
    label: %LABEL%,
    // Application commands and the shell's own ("plugin:<module>|<command>");
    // rejects with the error record or the shell's plain text.
    invoke: (cmd, args) =>
      window.webkit.messageHandlers.corvalent
        .postMessage(JSON.stringify({ cmd, args: args ?? {} }))
        .then((text) => {
          const r = JSON.parse(text);
          if (r.ok) return r.value;
          throw r.error;
        }),
    // The page installs `dispatch(event, payload, target)` to receive events.
    dispatch: null,
  };
  Object.defineProperty(window, "__CORVALENT_SHELL__", { value: shell });
  // Events arrive as JSON text: the page's policy refuses eval.
  Object.defineProperty(window, "__CORVALENT_EVENT__", {
    value: (text) => {
      const { event, payload, target } = JSON.parse(text);
      if (typeof shell.dispatch === "function") shell.dispatch(event, payload, target);
    },
  });
})();
)JS";

std::string json_string(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// True for an address on `origin` (scheme, host and port exactly).
bool on_origin(const char* uri, const std::string& origin) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u.starts_with(origin) && u.size() > origin.size() && u[origin.size()] == '/';
}

// The window buttons' look: no theme padding, so that their size is theirs.
GtkCssProvider* window_button_style() {
  static GtkCssProvider* provider = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p,
                                    ".corvalent-window-button { min-width: 0; min-height: 0; "
                                    "padding: 0; margin: 0; border-radius: 50%; }",
                                    -1, nullptr);
    return p;
  }();
  return provider;
}

// The application icon: the installed theme's when there is one, else the
// copy built into the program at each size the theme has.
void set_window_icon(GtkWindow* window) {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "corvalent-desktop")) {
    gtk_window_set_icon_name(window, "corvalent-desktop");
    return;
  }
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
  if (icons != nullptr) gtk_window_set_icon_list(window, icons);
}

class GtkShell;
class MessageReply;

struct Pending {
  std::string event;
  std::string payload;  // JSON text
  bool to_all = false;
};
constexpr std::size_t kMaxPending = 256;
// How long window changes must have settled before the state file is written.
constexpr guint kStateSaveDelayMs = 400;

struct View {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* web = nullptr;
  std::set<std::string> listening;
  std::vector<Pending> pending;
  bool alive = true;
  // A move the page asked for, begun once the pointer passes the drag
  // threshold with the button still down; a click or double click on the
  // title bar stays the page's.
  bool drag_pending = false;
  double drag_x = 0, drag_y = 0;  // root coordinates of the press
};

class GtkShell : public Shell {
 public:
  GtkShell(Options options, Hooks hooks) : options_(std::move(options)), hooks_(std::move(hooks)) {
    states_ = window_state::File::load(options_.data_folder + "/.window-state.json");
    std::string data = options_.data_folder + "/webkit";
    std::string cache = options_.data_folder + "/webkit-cache";
    WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = new_web_context(mgr);
    g_object_unref(mgr);
    webkit_web_context_register_uri_scheme(context_, std::string(config::kScheme).c_str(),
                                           &GtkShell::on_scheme, this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sec,
                                                          std::string(config::kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        sec, std::string(config::kScheme).c_str());
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::on_automation), this);
    }
  }

  ~GtkShell() override {
    if (save_timer_ != 0) g_source_remove(save_timer_);
    for (auto& [label, v] : views_) v->alive = false;
    if (context_ != nullptr) g_object_unref(context_);
  }

  void post(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* f = static_cast<std::function<void()>*>(p);
          (*f)();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  bool create_window(const std::string& label, const std::string& url) override;
  bool exists(const std::string& label) const override { return views_.contains(label); }

  void present(const std::string& label) override {
    if (View* v = find(label)) {
      gtk_window_deiconify(v->window);
      gtk_widget_show_all(GTK_WIDGET(v->window));
      gtk_window_present(v->window);
    }
  }

  void close(const std::string& label) override {
    if (View* v = find(label)) gtk_window_close(v->window);
  }

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& l : order_) out.push_back(l);
    return out;
  }

  bool focused(const std::string& label) const override {
    auto it = views_.find(label);
    return it != views_.end() && gtk_window_is_active(it->second->window);
  }

  std::optional<std::string> url(const std::string& label) const override {
    auto it = views_.find(label);
    if (it == views_.end()) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(it->second->web);
    if (uri == nullptr) return std::nullopt;
    return std::string(uri);
  }

  void load(const std::string& label, const std::string& url) override {
    if (View* v = find(label)) webkit_web_view_load_uri(v->web, url.c_str());
  }

  void emit_to(const std::string& label, std::string_view event, std::string_view payload_json,
               bool to_all) override {
    View* v = find(label);
    if (v == nullptr) return;
    Pending p{std::string(event), std::string(payload_json), to_all};
    if (!v->listening.contains(p.event)) {
      // Held until the page listens; a page that never does keeps only the latest.
      if (v->pending.size() >= kMaxPending) v->pending.erase(v->pending.begin());
      v->pending.push_back(std::move(p));
      return;
    }
    deliver(*v, p);
  }

  int run() override {
    gtk_main();
    save_states();
    return 0;
  }

  void quit() override {
    quitting_ = true;
    gtk_main_quit();
  }

 private:
  View* find(const std::string& label) {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : it->second.get();
  }

  void deliver(View& v, const Pending& p) {
    nlohmann::json message = {
        {"event", p.event},
        {"payload", nlohmann::json::parse(p.payload, nullptr, false)},
        {"target", p.to_all ? nlohmann::json(nullptr) : nlohmann::json(v.label)}};
    // The policy refuses eval; the page's side parses JSON text.
    std::string script =
        "window.__CORVALENT_EVENT__ && window.__CORVALENT_EVENT__(" +
        json_string(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + ")";
    webkit_web_view_evaluate_javascript(v.web, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // A window moved, was resized, maximised or made full screen: its state is
  // written once the changes have settled, so a program that ends without
  // quitting (killed, crashed, logged out) still brings it back.
  void state_changed(const std::string& label) {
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

  void save_states() {
    for (const auto& [label, v] : views_) remember(*v);
    states_.save();
  }

  void remember(View& v) {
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

  void shell_command(View& v, const std::string& cmd, const nlohmann::json& args,
                     std::unique_ptr<MessageReply> reply);
  GtkWidget* build_menu_bar(View& v, GtkWidget* box);

  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data);
  static void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  friend struct ViewCallbacks;

  Options options_;
  Hooks hooks_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<View>> views_;
  std::vector<std::string> order_;
  window_state::File states_;
  std::set<std::string> changed_;  // windows whose state waits to be written
  guint save_timer_ = 0;
  bool quitting_ = false;
};

void GtkShell::on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve(*self->options_.assets, path != nullptr && *path ? path : "/",
                              config::kPolicy, {});
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (!served->policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A pending answer to one page message. The answer's value is made in the
// JavaScript context of the message's own value, held until the answer is
// given: a value from any other context belongs to another JavaScript
// machine, and strings shared across machines on one thread corrupt their
// string tables and heaps (crashes in the context's teardown, "pas panic").
// Main thread only.
class MessageReply {
 public:
  MessageReply(JSCValue* message, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  MessageReply(const MessageReply&) = delete;
  MessageReply& operator=(const MessageReply&) = delete;
  ~MessageReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void answer(const std::string& text) {
    JSCValue* v = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
};

// Answers one page call on the main thread, unless its view has gone.
class PageReply : public shell::Reply {
 public:
  PageReply(GtkShell* shell, std::shared_ptr<bool> view_alive, std::unique_ptr<MessageReply> reply)
      : shell_(shell), alive_(std::move(view_alive)), reply_(std::move(reply)) {}
  ~PageReply() override {
    if (reply_ != nullptr) finish("{\"ok\":false,\"error\":\"The command gave no answer.\"}");
  }
  void resolve(std::string json) override { finish("{\"ok\":true,\"value\":" + json + "}"); }
  void reject(std::string json) override { finish("{\"ok\":false,\"error\":" + json + "}"); }

 private:
  // Any thread: the answer and the release of the WebKit and JavaScript
  // objects happen on the main thread.
  void finish(std::string text) {
    std::unique_ptr<MessageReply> reply;
    {
      std::lock_guard lock(mu_);
      reply = std::move(reply_);
    }
    if (reply == nullptr) return;
    auto alive = alive_;
    shell_->post(
        [r = std::shared_ptr<MessageReply>(std::move(reply)), alive, text = std::move(text)] {
          if (*alive) r->answer(text);
        });
  }

  GtkShell* shell_;
  std::shared_ptr<bool> alive_;
  std::mutex mu_;
  std::unique_ptr<MessageReply> reply_;
};

struct ViewCallbacks {
  GtkShell* shell;
  View* view;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

void GtkShell::on_message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* cb = static_cast<ViewCallbacks*>(data);
  if (!*cb->alive) return;
  GtkShell* self = cb->shell;
  View& v = *cb->view;
  const char* uri = webkit_web_view_get_uri(v.web);
  auto message = std::make_unique<MessageReply>(value, reply);
  char* raw = jsc_value_to_string(value);
  auto call = shell::read_call(raw != nullptr ? raw : "");
  g_free(raw);
  if (!call) {
    message->answer("{\"ok\":false,\"error\":\"malformed call\"}");
    return;
  }
  const std::string& cmd = call->cmd;
  switch (capability::check(cmd, on_origin(uri, self->options_.origin))) {
    case capability::Verdict::kRefused:
      message->answer("{\"ok\":false,\"error\":" + json_string(capability::refusal(cmd)) + "}");
      return;
    case capability::Verdict::kAllowed:
      self->shell_command(v, cmd, call->args, std::move(message));
      return;
    case capability::Verdict::kApplication:
      break;
  }
  auto page_reply = std::make_shared<PageReply>(self, cb->alive, std::move(message));
  self->hooks_.invoke(
      shell::Request{cmd, call->args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                     v.label},
      page_reply);
}

void GtkShell::shell_command(View& v, const std::string& cmd, const nlohmann::json& args,
                             std::unique_ptr<MessageReply> reply) {
  const std::string ok_null = "{\"ok\":true,\"value\":null}";
  if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
    std::string event = args.is_object() && args.contains("event") && args["event"].is_string()
                            ? args["event"].get<std::string>()
                            : "";
    // The page filters its own handlers: once it has listened to an event,
    // the event is delivered until the page is replaced.
    if (cmd == "plugin:event|listen") {
      v.listening.insert(event);
      std::vector<Pending> keep, now;
      for (auto& p : v.pending) (p.event == event ? now : keep).push_back(std::move(p));
      v.pending = std::move(keep);
      reply->answer(ok_null);
      for (const auto& p : now) deliver(v, p);
    } else {
      reply->answer(ok_null);
    }
  } else if (cmd == "plugin:app|version") {
    reply->answer("{\"ok\":true,\"value\":" + json_string(config::kVersion) + "}");
  } else if (cmd == "plugin:window|close") {
    reply->answer(ok_null);
    gtk_window_close(v.window);
  } else if (cmd == "plugin:window|internal_toggle_maximize") {
    if (gtk_window_is_maximized(v.window)) {
      gtk_window_unmaximize(v.window);
    } else {
      gtk_window_maximize(v.window);
    }
    reply->answer(ok_null);
  } else if (cmd == "plugin:window|start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(v.window));
    if (pointer != nullptr && gw != nullptr) {
      GdkModifierType mask{};
      gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
      if ((mask & GDK_BUTTON1_MASK) != 0) {
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        v.drag_pending = true;
        v.drag_x = x;
        v.drag_y = y;
      }
    }
    reply->answer(ok_null);
  } else if (cmd == "plugin:dialog|open") {
    std::string title = "Open a repository";
    if (args.is_object() && args.contains("options") && args["options"].is_object()) {
      const auto& o = args["options"];
      if (o.contains("title") && o["title"].is_string()) title = o["title"].get<std::string>();
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), v.window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<MessageReply> r(static_cast<MessageReply*>(data));
                       std::string value = "null";
                       if (response == GTK_RESPONSE_ACCEPT) {
                         char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                         if (path != nullptr) value = json_string(path);
                         g_free(path);
                       }
                       r->answer("{\"ok\":true,\"value\":" + value + "}");
                       g_object_unref(d);
                     }),
                     reply.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  } else {
    reply->answer("{\"ok\":false,\"error\":" + json_string(capability::refusal(cmd)) + "}");
  }
}

void GtkShell::on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
  webkit_application_info_set_version(info, 1, 0, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto* shell = static_cast<GtkShell*>(d);
                     const std::string main(config::kMainLabel);
                     if (!shell->exists(main)) {
                       shell->create_window(
                           main, shell->options_.origin + "/" + std::string(config::kPage));
                     }
                     View* v = shell->find(main);
                     return v != nullptr ? v->web : nullptr;
                   }),
                   self);
}

GtkWidget* GtkShell::build_menu_bar(View& v, GtkWidget* box) {
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(v.window, accel);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& sub : menu::build_menu()) {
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
            GtkWindow* win = a->view->window;
            WebKitWebView* web = a->view->web;
            using S = menu::Standard;
            switch (a->standard) {
              case S::kNone:
                a->shell->hooks_.menu(a->id);
                break;
              case S::kAbout:
                gtk_show_about_dialog(win, "program-name",
                                      std::string(config::kProductName).c_str(), "version",
                                      std::string(config::kVersion).c_str(), nullptr);
                break;
              case S::kQuit:
                a->shell->quit();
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

bool GtkShell::create_window(const std::string& label, const std::string& url) {
  if (exists(label)) return false;
  auto owned = std::make_unique<View>();
  View& v = *owned;
  v.label = label;
  v.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  set_window_icon(v.window);
  // The page draws its own title bar; the window's buttons float over it.
  GtkWidget* header = gtk_header_bar_new();
  gtk_widget_set_no_show_all(header, TRUE);
  gtk_window_set_titlebar(v.window, header);
  gtk_window_set_title(v.window, std::string(config::kWindow.title).c_str());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string shim = kShim;
  shim.replace(shim.find("%LABEL%"), 7, json_string(label));
  WebKitUserScript* script =
      webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  const bool bench_marks = g_getenv("CORVALENT_BENCH_MARKS") != nullptr;
  if (bench_marks) {
    WebKitUserScript* marks =
        webkit_user_script_new(platform::kBenchMarks, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, marks);
    webkit_user_script_unref(marks);
  }
  auto* cb = new ViewCallbacks{this, &v};
  g_signal_connect_data(
      ucm, "script-message-with-reply-received::corvalent", G_CALLBACK(&GtkShell::on_message), cb,
      +[](gpointer d, GClosure*) { delete static_cast<ViewCallbacks*>(d); }, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvalent", nullptr);
  v.web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", ucm, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  // Without a GPU WebKit's compositor draws every layer on the CPU:
  // drawing without layers costs less there.
  const bool software_gl = software_rendering();
  if (software_gl) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(v.web),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // A driven program writes the page's console (policy refusals among it)
  // to its output, where the driver's log keeps it; so does one that
  // writes benchmark marks.
  if (options_.automation || bench_marks) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(v.web),
                                                                TRUE);
  }
  auto alive = cb->alive;
  // The minimum is the page's own area; the window adds its menu bar and frame.
  gtk_widget_set_size_request(GTK_WIDGET(v.web), config::kWindow.min_width,
                              config::kWindow.min_height);
  // The page draws its own menus. Where it has none the web view's menu
  // (Back, Reload, Inspect) is refused; a text field keeps its edit menu.
  g_signal_connect(v.web, "context-menu",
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
  g_signal_connect(v.web, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* web, WebKitWebProcessTerminationReason, gpointer) {
                     webkit_web_view_reload(web);
                   }),
                   nullptr);
  // A new document listens afresh. The view may outlive its window's record.
  struct LoadData {
    View* view;
    std::shared_ptr<bool> alive;
  };
  g_signal_connect_data(
      v.web, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
        auto* l = static_cast<LoadData*>(d);
        if (e == WEBKIT_LOAD_COMMITTED && *l->alive) l->view->listening.clear();
      }),
      new LoadData{&v, alive}, +[](gpointer d, GClosure*) { delete static_cast<LoadData*>(d); },
      GConnectFlags{});

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = build_menu_bar(v, box);
  // The default size is the page's area too: the menu bar comes on top.
  gtk_widget_show_all(bar);
  int bar_height = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
  gtk_window_set_default_size(v.window, config::kWindow.width, config::kWindow.height + bar_height);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(v.web));
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, config::kWindow.button_gap);
  gtk_widget_set_halign(buttons, GTK_ALIGN_START);
  gtk_widget_set_valign(buttons, GTK_ALIGN_START);
  gtk_widget_set_margin_start(buttons, config::kWindow.buttons_x);
  gtk_widget_set_margin_top(buttons, config::kWindow.buttons_y);
  struct Button {
    const char* icon;
    void (*act)(GtkWindow*);
  };
  static const Button kButtons[] = {
      {"window-close-symbolic", [](GtkWindow* w) { gtk_window_close(w); }},
      {"window-minimize-symbolic", [](GtkWindow* w) { gtk_window_iconify(w); }},
      {"window-maximize-symbolic",
       [](GtkWindow* w) {
         if (gtk_window_is_maximized(w)) {
           gtk_window_unmaximize(w);
         } else {
           gtk_window_maximize(w);
         }
       }},
  };
  for (const auto& b : kButtons) {
    GtkWidget* w = gtk_button_new_from_icon_name(b.icon, GTK_ICON_SIZE_MENU);
    gtk_widget_set_can_focus(w, FALSE);
    // Small round buttons that fit the page's room, whatever the theme pads.
    gtk_image_set_pixel_size(GTK_IMAGE(gtk_button_get_image(GTK_BUTTON(w))),
                             config::kWindow.button_size - 4);
    gtk_widget_set_size_request(w, config::kWindow.button_size, config::kWindow.button_size);
    gtk_style_context_add_class(gtk_widget_get_style_context(w), "corvalent-window-button");
    gtk_style_context_add_provider(gtk_widget_get_style_context(w),
                                   GTK_STYLE_PROVIDER(window_button_style()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect_swapped(w, "clicked", G_CALLBACK(+[](gpointer win, GtkButton* btn) {
                               auto* fn = reinterpret_cast<void (*)(GtkWindow*)>(
                                   g_object_get_data(G_OBJECT(btn), "act"));
                               fn(GTK_WINDOW(win));
                             }),
                             v.window);
    g_object_set_data(G_OBJECT(w), "act", reinterpret_cast<gpointer>(b.act));
    gtk_container_add(GTK_CONTAINER(buttons), w);
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons);
  gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(v.window), box);

  if (const auto* g = states_.find(label)) {
    gtk_window_set_default_size(v.window, g->width, g->height);
    gtk_window_move(v.window, g->x, g->y);
    if (g->maximized) gtk_window_maximize(v.window);
    if (g->fullscreen) gtk_window_fullscreen(v.window);
  }

  struct CloseData {
    GtkShell* shell;
    std::string label;
    std::shared_ptr<bool> alive;
  };
  auto* cd = new CloseData{this, label, alive};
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
        *c->alive = false;
        GtkShell* shell = c->shell;
        shell->views_.erase(c->label);
        std::erase(shell->order_, c->label);
        shell->states_.save();
        if (shell->views_.empty() && !shell->quitting_) shell->quit();
      }),
      cd, +[](gpointer d, GClosure*) { delete static_cast<CloseData*>(d); }, GConnectFlags{});

  views_[label] = std::move(owned);
  order_.push_back(label);
  webkit_web_view_load_uri(v.web, url.c_str());
  gtk_widget_show_all(GTK_WIDGET(v.window));
  gtk_widget_grab_focus(GTK_WIDGET(v.web));
  return true;
}

}  // namespace

std::unique_ptr<Shell> open(int* argc, char*** argv, Options options, Hooks hooks) {
  prepare_memory_environment();
  if (!gtk_init_check(argc, argv)) return nullptr;
  return std::make_unique<GtkShell>(std::move(options), std::move(hooks));
}

}  // namespace corvalent::platform
