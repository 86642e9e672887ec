#pragma once
// The window system as the application sees it: windows by label that show
// the page, the page's calls and the application's events. Implemented on
// GTK 3 and WebKitGTK; this header includes neither.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/desktop/assets.hpp"
#include "corvalent/desktop/request.hpp"
#include "corvalent/desktop/test_hooks.hpp"
#include "main_thread.hpp"

namespace corvalent::platform {

struct Hooks {
  // An application command of a window's own page (not "plugin:").
  std::function<void(calls::Request, std::shared_ptr<calls::Reply>)> invoke;
  // A menu item with an id was chosen (or its accelerator pressed).
  std::function<void(const std::string& id)> menu;
  // The user asked the window to close; it closes afterwards.
  std::function<void(const std::string& label)> close_requested;
};

struct Options {
  const assets::Table* assets = nullptr;
  // Where windows load the page from: the asset table's own scheme, or a
  // development server in a development build. Only a page on this origin
  // may call commands.
  std::string origin;
  std::string data_folder;     // window state and the web view's storage
  std::string cache_folder;    // the web view's cache (none: WebKit's own)
  bool checks_updates = true;  // false: "Check for Updates…" is shown disabled
  // What the tests and benchmarks ask for under --test-hooks; nothing
  // without it. All of it is honoured in test_hooks.cpp.
  startup::TestHooks test;
};

// All calls but `post` belong on the main thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Runs `fn` on the main thread; callable from any thread. Dropped once
  // the event loop has ended.
  virtual void post(std::function<void()> fn) = 0;
  // The way to the main thread for what may outlive the loop and the shell.
  virtual std::shared_ptr<MainThread> main_thread() const = 0;

  // Creates a window showing `url` under the page's origin; false when a
  // window with that label exists or it could not be made.
  virtual bool create_window(const std::string& label, const std::string& url) = 0;
  virtual bool exists(const std::string& label) const = 0;
  // Leaves the minimised state, shows and focuses the window.
  virtual void present(const std::string& label) = 0;
  // As if its close button was pressed.
  virtual void close(const std::string& label) = 0;
  // Open windows, in the order they were created.
  virtual std::vector<std::string> labels() const = 0;
  virtual bool focused(const std::string& label) const = 0;
  virtual std::optional<std::string> url(const std::string& label) const = 0;
  // Replaces the window's document; events sent from now on wait for the
  // new document to listen.
  virtual void load(const std::string& label, const std::string& url) = 0;

  // Sends the event to a window's page; it waits until the page listens.
  // `to_all`: the event goes to every window (the page sees no target).
  virtual void emit_to(const std::string& label, std::string_view event,
                       std::string_view payload_json, bool to_all = false) = 0;

  // Runs the event loop until quit.
  virtual int run() = 0;
  // Ends the loop without close requests: open windows stay recorded open.
  virtual void quit() = 0;
};

// Opens the display and prepares the shared web context; nothing when no
// display can be opened.
std::unique_ptr<Shell> open(int* argc, char*** argv, Options options, Hooks hooks);

// Shows an error message (a title and its text) on the display and returns
// once the user has closed it; false when no display can be opened. `test`:
// the hooks of --test-hooks (the dialog log).
bool show_error(int* argc, char*** argv, const startup::TestHooks& test, const std::string& title,
                const std::string& text);

// Asks a question with two answers (button labels, `accept` the default) and
// returns once the user has answered: true for `accept`; false for
// `decline` or a dialog closed without an answer; nothing when no display
// can be opened.
std::optional<bool> ask(int* argc, char*** argv, const startup::TestHooks& test,
                        const std::string& title, const std::string& text,
                        const std::string& accept, const std::string& decline);

}  // namespace corvalent::platform
