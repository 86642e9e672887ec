#pragma once
// Page calls through the dispatcher, answered into memory.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "corvalent/desktop/commands/invoke.hpp"
#include "corvalent/desktop/commands/replies.hpp"
#include "memory_app.hpp"

namespace corvalent::testing {

struct Outcome {
  bool handled = false;
  bool ok = false;       // resolved rather than rejected
  std::string json;      // the reply or the rejection value
  commands::Json value;  // `json` parsed
};

class MemoryReply : public commands::Reply {
 public:
  void resolve(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string json) override { settle(false, std::move(json)); }
  // Waits (bounded) for the call to be settled.
  std::optional<std::pair<bool, std::string>> wait(std::chrono::seconds limit);
  bool settled() const;
  int times() const;

 private:
  void settle(bool ok, std::string json);
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::pair<bool, std::string>> result_;
  int times_ = 0;
};

// Invokes the command and waits for its reply; an unhandled name gets the
// shell's not-found rejection, as the shell gives it.
Outcome call(const std::shared_ptr<MemoryHandle>& app, const std::string& name,
             commands::Json args = commands::Json::object(), const std::string& window = "main");

}  // namespace corvalent::testing
