#pragma once
// An application handle that keeps the events it is sent, and an application
// state on a fresh database in a temporary folder.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvalent/desktop/app.hpp"
#include "corvalent/desktop/state.hpp"
#include "corvalent/testing.hpp"
#include "test_repo.hpp"

namespace corvalent::testing {

struct Event {
  std::string name;
  std::string payload;       // JSON text
  std::string window = "*";  // the window it went to; "*" for all of them
  bool operator==(const Event&) const = default;
};

class MemoryHandle : public app::Handle {
 public:
  void emit_all(std::string_view event, std::string_view payload_json) override;
  std::shared_ptr<state::AppState> state() const override;
  std::string version() const override { return "1.0.1"; }
  bool window_open(std::string_view label) const override;
  Result<void> show_window(std::string_view label, std::string_view query) override;
  void close_window(std::string_view label) override;
  void emit_to(std::string_view label, std::string_view event,
               std::string_view payload_json) override;

  // The open windows with the query each was created with, in label order.
  std::map<std::string, std::string> windows() const;

  // From now on creating a window fails with this text (none: it works).
  void refuse_windows(std::optional<std::string> text);

  void set_state(std::shared_ptr<state::AppState> s);
  std::vector<Event> events() const;
  std::size_t count() const;
  void clear();
  // Waits until at least `n` events were sent; a failure past the (scaled)
  // bound lists the events that came.
  ::testing::AssertionResult wait_for(std::size_t n,
                                      std::chrono::milliseconds limit = kWaitLimit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  std::map<std::string, std::string> windows_;
  std::optional<std::string> refusal_;
  std::shared_ptr<state::AppState> state_;
};

// corvalent.db in a temporary folder, opened as start-up opens it.
struct TestDb {
  TempDir dir;
  std::string path() const { return (dir.path() / "corvalent.db").string(); }
  std::shared_ptr<state::AppState> state(state::AppState::Clock clock = {}) const;
};

}  // namespace corvalent::testing
