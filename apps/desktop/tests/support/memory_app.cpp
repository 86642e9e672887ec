/*
 * Keeps emitted events and open windows in memory under one mutex, so that a test can read them
 * while other threads emit. Both emit functions append to the same list and wake wait_for, which
 * counts everything recorded since the last clear. Readers get copies, which later events don't
 * change.
 */
#include "memory_app.hpp"

#include <gtest/gtest.h>

namespace corvalent::testing {

void MemoryHandle::emit_all(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mu_);
  events_.push_back(Event{std::string(event), std::string(payload_json)});
  cv_.notify_all();
}

std::shared_ptr<state::AppState> MemoryHandle::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

bool MemoryHandle::window_open(std::string_view label) const {
  std::lock_guard lock(mu_);
  return windows_.contains(std::string(label));
}

Result<void> MemoryHandle::show_window(std::string_view label, std::string_view query) {
  std::lock_guard lock(mu_);
  // A refusal stops new labels only: with "main" already open, showing "main" still succeeds while
  // another label gets the error.
  if (refusal_ && !windows_.contains(std::string(label))) {
    return std::unexpected(Error::io(io::Error::other(*refusal_)));
  }
  // try_emplace leaves an open window's entry alone, so showing it again with a different query
  // keeps the first query.
  windows_.try_emplace(std::string(label), std::string(query));
  return {};
}

void MemoryHandle::close_window(std::string_view label) {
  std::lock_guard lock(mu_);
  windows_.erase(std::string(label));
}

void MemoryHandle::emit_to(std::string_view label, std::string_view event,
                           std::string_view payload_json) {
  std::lock_guard lock(mu_);
  // An event for a window that isn't open is dropped: it is not recorded and doesn't count towards
  // wait_for.
  if (!windows_.contains(std::string(label))) return;
  events_.push_back(Event{std::string(event), std::string(payload_json), std::string(label)});
  cv_.notify_all();
}

std::map<std::string, std::string> MemoryHandle::windows() const {
  std::lock_guard lock(mu_);
  return windows_;
}

void MemoryHandle::refuse_windows(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  refusal_ = std::move(text);
}

void MemoryHandle::set_state(std::shared_ptr<state::AppState> s) {
  std::lock_guard lock(mu_);
  state_ = std::move(s);
}

std::vector<Event> MemoryHandle::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::size_t MemoryHandle::count() const {
  std::lock_guard lock(mu_);
  return events_.size();
}

void MemoryHandle::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

::testing::AssertionResult MemoryHandle::wait_for(std::size_t n,
                                                  std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The condition is tested before sleeping, so events that came earlier count: with two recorded,
  // wait_for(2) returns at once. After a timeout the lock is held again, so the count and the list
  // in the message agree.
  if (cv_.wait_for(lock, scaled(limit), [&] { return events_.size() >= n; })) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure();
  failure << "waited " << scaled(limit).count() << " ms for " << n << " event(s); got "
          << events_.size() << ":";
  for (const auto& e : events_) failure << " " << e.name << "(" << e.payload << ")";
  return failure;
}

// Both stores open the same file and are moved into the new state, so each call gives an
// independent state on one database. If either fails to open, the test is marked failed and the
// result is null.
std::shared_ptr<state::AppState> TestDb::state(state::AppState::Clock clock) const {
  auto recent = recent::Recent::open(path());
  auto store = store::Store::open(path());
  if (!recent || !store) {
    ADD_FAILURE() << "could not open " << path();
    return nullptr;
  }
  return std::make_shared<state::AppState>(std::move(*recent), std::move(*store), std::move(clock));
}

}  // namespace corvalent::testing
