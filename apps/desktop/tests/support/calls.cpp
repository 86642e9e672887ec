/*
 * Sends one named command through the dispatcher and blocks the calling test until the shared
 * reply object is settled, on whichever thread that happens. The reply's mutex guards the first
 * result and a count of settlements. The text that comes back, or the not-found rejection for an
 * unhandled name, is then parsed as JSON.
 */
#include "calls.hpp"

#include <gtest/gtest.h>

namespace corvalent::testing {

void MemoryReply::settle(bool ok, std::string json) {
  std::lock_guard lock(mu_);
  ++times_;
  // A second settlement only raises the count and leaves the first result in place, so call() can
  // report the double reply through times().
  if (!result_) result_.emplace(ok, std::move(json));
  cv_.notify_all();
}

std::optional<std::pair<bool, std::string>> MemoryReply::wait(std::chrono::seconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, scaled(limit), [&] { return result_.has_value(); });
  return result_;
}

bool MemoryReply::settled() const {
  std::lock_guard lock(mu_);
  return result_.has_value();
}

int MemoryReply::times() const {
  std::lock_guard lock(mu_);
  return times_;
}

Outcome call(const std::shared_ptr<MemoryHandle>& app, const std::string& name, commands::Json args,
             const std::string& window) {
  auto reply = std::make_shared<MemoryReply>();
  commands::Request req{
      .name = name, .args = std::move(args), .window = window, .app = app, .reply = reply};
  Outcome out;
  out.handled = commands::invoke_handler(req);
  if (!out.handled) {
    out.json = commands::not_found_json(name);
  } else {
    auto r = reply->wait(std::chrono::seconds(120));
    if (!r) {
      // Returning here skips the parse, so a timeout isn't also reported as bad JSON.
      ADD_FAILURE() << name << " gave no reply";
      return out;
    }
    out.ok = r->first;
    out.json = r->second;
    EXPECT_EQ(reply->times(), 1) << name << " settled more than once";
  }
  try {
    out.value = commands::Json::parse(out.json);
  } catch (const std::exception& e) {
    ADD_FAILURE() << name << " replied no JSON: " << out.json;
  }
  return out;
}

}  // namespace corvalent::testing
