#pragma once
// What the application's code needs of the window shell. The shell provides
// the real one; tests use an in-memory one.

#include <memory>
#include <string_view>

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
};

}  // namespace corvalent::app
