// The page bridge: the page interface installed in every page, the page's
// messages (application commands handed to the hooks, the shell's own
// answered here) and events sent to the page.

#include <memory>
#include <mutex>
#include <vector>

#include "corvalent/desktop/capability.hpp"
#include "corvalent/desktop/config.hpp"
#include "gtk_shell.hpp"
#include "test_hooks.hpp"

namespace corvalent::platform::gtk {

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
    // Key presses that reached this document.
    keys: 0,
  };
  window.addEventListener("keydown", () => { shell.keys += 1; }, true);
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

}  // namespace

// True for an address on `origin` (scheme, host and port exactly).
bool on_origin(const char* uri, const std::string& origin) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u.starts_with(origin) && u.size() > origin.size() && u[origin.size()] == '/';
}

MessageReply::MessageReply(JSCValue* message, WebKitScriptMessageReply* reply)
    : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
      reply_(webkit_script_message_reply_ref(reply)) {}

MessageReply::~MessageReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void MessageReply::answer(const std::string& text) {
  JSCValue* v = jsc_value_new_string(context_, text.c_str());
  webkit_script_message_reply_return_value(reply_, v);
  g_object_unref(v);
}

namespace {

// Answers one page call on the main thread, unless its view has gone. It
// may be answered on a worker after its window, or the whole window layer,
// is gone: it holds the way to the main thread and the view's liveness,
// never the shell or the view.
class PageReply : public calls::Reply {
 public:
  PageReply(std::shared_ptr<MainThread> main, std::shared_ptr<bool> view_alive,
            std::unique_ptr<MessageReply> reply)
      : main_(std::move(main)), alive_(std::move(view_alive)), reply_(std::move(reply)) {}
  ~PageReply() override {
    if (reply_ != nullptr) finish("{\"ok\":false,\"error\":\"The command gave no answer.\"}");
  }
  void resolve(std::string json) override { finish("{\"ok\":true,\"value\":" + json + "}"); }
  void reject(std::string json) override { finish("{\"ok\":false,\"error\":" + json + "}"); }

 private:
  // Any thread: the answer and the release of the WebKit and JavaScript
  // objects happen on the main thread. Once the event loop has ended they
  // are left as they are: they can't be released on another thread, and
  // the program is ending.
  void finish(std::string text) {
    MessageReply* reply = nullptr;
    {
      std::lock_guard lock(mu_);
      reply = reply_.release();
    }
    if (reply == nullptr) return;
    (void)main_->post([reply, alive = alive_, text = std::move(text)] {
      std::unique_ptr<MessageReply> r(reply);
      if (*alive) r->answer(text);
    });
  }

  std::shared_ptr<MainThread> main_;
  std::shared_ptr<bool> alive_;
  std::mutex mu_;
  std::unique_ptr<MessageReply> reply_;
};

}  // namespace

WebKitUserContentManager* GtkShell::page_bridge(View& v, std::shared_ptr<bool> alive) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string shim = kShim;
  shim.replace(shim.find("%LABEL%"), 7, json_string(v.label));
  WebKitUserScript* script =
      webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  test_hooks::add_page_scripts(ucm, options_.test);
  auto* cb = new ViewCallbacks{this, &v, std::move(alive)};
  g_signal_connect_data(
      ucm, "script-message-with-reply-received::corvalent", G_CALLBACK(&GtkShell::on_message), cb,
      +[](gpointer d, GClosure*) { delete static_cast<ViewCallbacks*>(d); }, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvalent", nullptr);
  return ucm;
}

void GtkShell::emit_to(const std::string& label, std::string_view event,
                       std::string_view payload_json, bool to_all) {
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

void GtkShell::deliver(View& v, const Pending& p) {
  nlohmann::json message = {
      {"event", p.event},
      {"payload", nlohmann::json::parse(p.payload, nullptr, false)},
      {"target", p.to_all ? nlohmann::json(nullptr) : nlohmann::json(v.label)}};
  // The policy refuses eval; the page's side parses JSON text.
  std::string script =
      "window.__CORVALENT_EVENT__ && window.__CORVALENT_EVENT__(" +
      json_string(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + ")";
  webkit_web_view_evaluate_javascript(v.web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void GtkShell::on_message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* cb = static_cast<ViewCallbacks*>(data);
  GtkShell* self = cb->shell;
  // A closed window, or a program that is quitting, starts no more work.
  if (!*cb->alive || self->quitting_) return;
  View& v = *cb->view;
  const char* uri = webkit_web_view_get_uri(v.web);
  auto message = std::make_unique<MessageReply>(value, reply);
  char* raw = jsc_value_to_string(value);
  auto call = calls::read_call(raw != nullptr ? raw : "");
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
  auto page_reply = std::make_shared<PageReply>(self->main_thread_, cb->alive, std::move(message));
  self->hooks_.invoke(calls::Request{cmd, std::move(call->args), v.label}, page_reply);
}

namespace {

constexpr const char* kOkNull = "{\"ok\":true,\"value\":null}";

// A string argument of a shell command; empty when it is missing.
std::string string_arg(const nlohmann::json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string()
             ? args[key].get<std::string>()
             : "";
}

// True if `handlers` has one entry for each name in `names`, and no other.
template <typename Handlers, typename Names>
constexpr bool one_handler_each(const Handlers& handlers, const Names& names) {
  if (std::size(handlers) != std::size(names)) return false;
  for (const auto& n : names) {
    int found = 0;
    for (const auto& h : handlers) found += h.name == n.name ? 1 : 0;
    if (found != 1) return false;
  }
  return true;
}

}  // namespace

void GtkShell::shell_command(View& v, const std::string& cmd, const nlohmann::json& args,
                             std::unique_ptr<MessageReply> reply) {
  struct Call {
    GtkShell& shell;
    View& v;
    const nlohmann::json& args;
    std::unique_ptr<MessageReply>& reply;
  };
  struct Handler {
    std::string_view name;
    void (*run)(Call&);
  };
  // One handler for each of capability::kShellCommands. Each answers the
  // call, at once or (the folder dialog) once the user has chosen.
  static constexpr Handler kHandlers[] = {
      {"plugin:app|version",
       [](Call& c) {
         c.reply->answer("{\"ok\":true,\"value\":" + json_string(config::kVersion) + "}");
       }},
      {"plugin:dialog|open",
       [](Call& c) {
         std::string title = "Open a repository";
         if (c.args.is_object() && c.args.contains("options") && c.args["options"].is_object()) {
           const auto& o = c.args["options"];
           if (o.contains("title") && o["title"].is_string()) title = o["title"].get<std::string>();
         }
         GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
             title.c_str(), c.v.window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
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
                          c.reply.release());
         gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
       }},
      {"plugin:event|listen",
       [](Call& c) {
         // The page filters its own handlers: once it has listened to an
         // event, the event is delivered until the page is replaced.
         // Until a document asked for commits, the one still shown is
         // ending: what it listens to stays held for the new one.
         if (c.v.replacing) {
           c.reply->answer(kOkNull);
           return;
         }
         const std::string event = string_arg(c.args, "event");
         c.v.listening.insert(event);
         std::vector<Pending> keep, now;
         for (auto& p : c.v.pending) (p.event == event ? now : keep).push_back(std::move(p));
         c.v.pending = std::move(keep);
         c.reply->answer(kOkNull);
         for (const auto& p : now) c.shell.deliver(c.v, p);
       }},
      {"plugin:event|unlisten", [](Call& c) { c.reply->answer(kOkNull); }},
      {"plugin:menu|set_enabled",
       [](Call& c) {
         c.shell.set_menu_enabled(c.v, c.args);
         c.reply->answer(kOkNull);
       }},
      {"plugin:window|close",
       [](Call& c) {
         c.reply->answer(kOkNull);
         gtk_window_close(c.v.window);
       }},
      {"plugin:window|internal_toggle_maximize",
       [](Call& c) {
         if (gtk_window_is_maximized(c.v.window)) {
           gtk_window_unmaximize(c.v.window);
         } else {
           gtk_window_maximize(c.v.window);
         }
         c.reply->answer(kOkNull);
       }},
      {"plugin:window|keys_sent",
       [](Call& c) {
         c.reply->answer("{\"ok\":true,\"value\":" + std::to_string(c.v.keys_sent) + "}");
       }},
      {"plugin:window|start_dragging",
       [](Call& c) {
         GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
         GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
         GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(c.v.window));
         if (pointer != nullptr && gw != nullptr) {
           GdkModifierType mask{};
           gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
           if ((mask & GDK_BUTTON1_MASK) != 0) {
             int x = 0, y = 0;
             gdk_device_get_position(pointer, nullptr, &x, &y);
             c.v.drag_pending = true;
             c.v.drag_x = x;
             c.v.drag_y = y;
           }
         }
         c.reply->answer(kOkNull);
       }},
  };
  static_assert(one_handler_each(kHandlers, capability::kShellCommands),
                "every shell command has one handler, and every handler a listed command");
  for (const auto& h : kHandlers) {
    if (h.name == cmd) {
      Call call{*this, v, args, reply};
      h.run(call);
      return;
    }
  }
  reply->answer("{\"ok\":false,\"error\":" + json_string(capability::refusal(cmd)) + "}");
}

}  // namespace corvalent::platform::gtk
