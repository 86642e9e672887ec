#pragma once
// What the application's code needs of the window shell. The shell provides
// the real one; tests use an in-memory one.

#include <memory>
#include <string>
#include <string_view>

#include "corvalent/error.hpp"

namespace corvalent::state {
class AppState;
}

namespace corvalent::app {

class Handle {
 public:
  virtual ~Handle() = default;

  // Sends the event with its JSON payload to every window. May be called
  // from any thread; it only posts the event and never waits for a window.
  virtual void emit_all(std::string_view event, std::string_view payload_json) = 0;

  // The application state once start-up has registered it, else null.
  virtual std::shared_ptr<state::AppState> state() const = 0;

  // The application's version ("1.0.1").
  virtual std::string version() const = 0;

  // Whether a window with the label is open.
  virtual bool window_open(std::string_view label) const = 0;
  // Brings an open window forward, or creates it on the page with the query
  // (empty or beginning "?"). Fails with the window system's text.
  virtual Result<void> show_window(std::string_view label, std::string_view query) = 0;
  // Asks the window to close, as its close button does.
  virtual void close_window(std::string_view label) = 0;
  // Sends the event to one window; nothing when it is not open.
  virtual void emit_to(std::string_view label, std::string_view event,
                       std::string_view payload_json) = 0;
};

}  // namespace corvalent::app
