#pragma once
// The GTK 3 and WebKitGTK shell's own parts, shared by its files: the window
// records, the shell class, and the pending answers to page messages.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalent/desktop/json_string.hpp"
#include "corvalent/desktop/menu.hpp"
#include "corvalent/desktop/window_state.hpp"
#include "platform.hpp"

namespace corvalent::platform::gtk {

using desktop::json_string;

// True for an address on `origin` (scheme, host and port exactly).
bool on_origin(const char* uri, const std::string& origin);

// The About panel, with the application icon as its logo.
void show_about(GtkWindow* parent);

struct Pending {
  std::string event;
  std::string payload;  // JSON text
  bool to_all = false;
};
// Events held for a page that doesn't listen yet, the oldest dropped first: a
// page that never listens (it failed to load) must not hold them without
// bound, and a starting page listens within a few dozen events.
inline constexpr std::size_t kMaxPending = 256;
// How long window changes must have settled before the state file is written:
// a drag or a resize sends changes every frame, and 400 ms after the last one
// the user has let go, so one write follows one move.
inline constexpr guint kStateSaveDelayMs = 400;

struct View {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* web = nullptr;
  std::set<std::string> listening;
  std::vector<Pending> pending;
  // A new document was asked for: the one shown ends, and events wait for
  // the new one to listen.
  bool replacing = false;
  // Key presses handed to the web view since its document came: the page
  // counts those it has received, and a click that overtook some waits.
  std::uint64_t keys_sent = 0;
  // The latest presses counted (time, hardware key): a press the page leaves
  // unhandled comes to the view a second time, a copy on its way to the
  // window's accelerators, and is not counted again.
  std::array<std::pair<guint32, guint16>, 64> keys_recent{};
  std::size_t keys_recent_at = 0;
  // Turns false when the window is destroyed and its record goes: what may
  // outlive the record (the web view's signals, a command's reply) holds it.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // A move the page asked for, begun once the pointer passes the drag
  // threshold with the button still down; a click or double click on the
  // title bar stays the page's.
  bool drag_pending = false;
  double drag_x = 0, drag_y = 0;  // root coordinates of the press
  // The menu bar, and its items whose sensitivity the page sets, by id.
  GtkWidget* menu_bar = nullptr;
  std::map<std::string, GtkWidget*> menu_items;
};

// A pending answer to one page message. The answer's value is made in the
// JavaScript context of the message's own value, held until the answer is
// given: a value from any other context belongs to another JavaScript
// machine, and strings shared across machines on one thread corrupt their
// string tables and heaps (crashes in the context's teardown, "pas panic").
// Main thread only.
class MessageReply {
 public:
  MessageReply(JSCValue* message, WebKitScriptMessageReply* reply);
  MessageReply(const MessageReply&) = delete;
  MessageReply& operator=(const MessageReply&) = delete;
  ~MessageReply();

  void answer(const std::string& text);

 private:
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
};

class GtkShell;

// What a view's message handler knows; `alive` turns false with the view.
struct ViewCallbacks {
  GtkShell* shell;
  View* view;
  std::shared_ptr<bool> alive;
};

class GtkShell : public Shell {
 public:
  GtkShell(Options options, Hooks hooks);
  ~GtkShell() override;

  void post(std::function<void()> fn) override;
  std::shared_ptr<MainThread> main_thread() const override { return main_thread_; }
  bool create_window(const std::string& label, const std::string& url) override;
  bool exists(const std::string& label) const override { return views_.contains(label); }
  void present(const std::string& label) override;
  void close(const std::string& label) override;
  std::vector<std::string> labels() const override { return order_; }
  bool focused(const std::string& label) const override;
  std::optional<std::string> url(const std::string& label) const override;
  void load(const std::string& label, const std::string& url) override;
  void emit_to(const std::string& label, std::string_view event, std::string_view payload_json,
               bool to_all) override;
  int run() override;
  void quit() override;

 private:
  View* find(const std::string& label);

  // Page bridge: the page interface script, its messages and their answers.
  WebKitUserContentManager* page_bridge(View& v, std::shared_ptr<bool> alive);
  void deliver(View& v, const Pending& p);
  void shell_command(View& v, const std::string& cmd, const nlohmann::json& args,
                     std::unique_ptr<MessageReply> reply);
  static void on_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data);

  // Window: its web view, buttons and recorded state.
  WebKitWebView* make_web_view(WebKitUserContentManager* ucm);
  void connect_web_view(View& v, std::shared_ptr<bool> alive);
  void connect_window(View& v, std::shared_ptr<bool> alive);
  void state_changed(const std::string& label);
  void save_states();
  void remember(View& v);

  // Menu bar.
  GtkWidget* build_menu_bar(View& v, GtkWidget* box);
  void menu_chosen(View& v, menu::Standard standard, const std::string& id);
  // The page's word on which of its items can act now: {"enabled": [ids],
  // "disabled": [ids]}; items it doesn't name stay as they are.
  void set_menu_enabled(View& v, const nlohmann::json& args);
  // For tests that drive the program, writes the menu bar as its widgets
  // stand to the test hooks' menu state folder (test_hooks.hpp).
  void publish_menu(const View& v) const;

  // Custom scheme: the page's files from the asset table.
  void register_scheme();
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);

  Options options_;
  Hooks hooks_;
  std::shared_ptr<MainThread> main_thread_;
  WebKitWebContext* context_ = nullptr;
  // The view of no window that every window's view is made related to, kept
  // for the shell's life (see make_web_view()).
  WebKitWebView* shared_view_ = nullptr;
  std::map<std::string, std::unique_ptr<View>> views_;
  std::vector<std::string> order_;
  window_state::File states_;
  std::set<std::string> changed_;  // windows whose state waits to be written
  guint save_timer_ = 0;
  bool quitting_ = false;
};

}  // namespace corvalent::platform::gtk
