/*
 * Caches values by key and lets concurrent callers of one key share a single check or load. get()
 * joins a running flight, returns a fresh entry, or starts a flight and runs the load without the
 * lock. The mutex mu_ guards entries, flights and their results, and done_ wakes the waiters.
 * Values are released after unlocking, so a costly destructor doesn't hold up other keys.
 */
#include "corvalent/desktop/single_flight.hpp"

#include <algorithm>

namespace corvalent::single_flight {

// One check or load of a key; its callers share the outcome.
struct Untyped::Flight {
  bool done = false;
  std::size_t waiters = 1;
  Outcome result = nullptr;
};

Untyped::Untyped(std::size_t capacity, Clock clock)
    : capacity_(capacity), clock_(std::move(clock)) {}

Time Untyped::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void Untyped::Load::drop_cached() {
  Value old;  // let go of outside the lock
  {
    std::lock_guard lock(cache_.mu_);
    auto it = cache_.entries_.find(key_);
    // After an erase() another flight may have stored a newer value under this key, so only the
    // one this load was given is removed.
    if (it != cache_.entries_.end() && it->second.value == cached_) {
      old = std::move(it->second.value);
      cache_.entries_.erase(it);
    }
  }
  cached_.reset();
}

// Hands waiters the value before the load returns; get() later sets the result again.
void Untyped::Load::share(const Value& value) {
  {
    std::lock_guard lock(cache_.mu_);
    flight_->result = value;
    flight_->done = true;
  }
  cache_.done_.notify_all();
}

Untyped::Outcome Untyped::get(const std::string& key, const Fresh& fresh, const LoadFn& load,
                              const std::function<void()>& waiting) {
  Value cached;
  std::shared_ptr<Flight> flight;
  // Taken before the check: a change made after it may be newer than what
  // it saw.
  const Time began = std::chrono::steady_clock::now();
  // The clock is read outside the lock.
  const Time t = now();
  {
    std::unique_lock lock(mu_);
    if (auto it = flights_.find(key); it != flights_.end()) {
      // Someone else is checking or loading this key: share its outcome.
      std::shared_ptr<Flight> joined = it->second;
      ++joined->waiters;
      if (waiting) waiting();
      done_.wait(lock, [&] { return joined->done; });
      return joined->result;
    }
    if (auto it = entries_.find(key); it != entries_.end()) {
      // A stale value is copied too: the load gets it and may confirm it instead of reading anew.
      cached = it->second.value;
      if (fresh(it->second.stamp, t)) {
        it->second.used = ++uses_;
        return cached;
      }
    }
    flight = std::make_shared<Flight>();
    flights_.emplace(key, flight);
  }

  Load handle(*this, key, std::move(cached), flight);
  auto [result, keep] = load(handle);
  const Time at = now();

  Value replaced, evicted;  // let go of outside the lock
  {
    std::lock_guard lock(mu_);
    auto it = flights_.find(key);
    // erase() may have detached this flight, and a later get() may have put its own under the key.
    // The result then still reaches this flight's callers but isn't cached.
    const bool current = it != flights_.end() && it->second == flight;
    if (current) flights_.erase(it);
    if (current && keep && result) {
      auto& entry = entries_[key];
      replaced = std::move(entry.value);
      entry = Entry{*result, Stamp{at, began}, ++uses_};
      // The lowest use count goes: with room for 2 and counts 5, 7 and 8, the entry with 5 is
      // evicted.
      if (entries_.size() > capacity_) {
        auto oldest =
            std::ranges::min_element(entries_, {}, [](const auto& e) { return e.second.used; });
        evicted = std::move(oldest->second.value);
        entries_.erase(oldest);
      }
    }
    flight->result = result;
    flight->done = true;
  }
  done_.notify_all();
  return result;
}

Untyped::Value Untyped::peek(std::string_view key, const Fresh& fresh) {
  const Time t = now();
  std::lock_guard lock(mu_);
  // A running flight hides even a cached entry, as its check may find that out of date.
  if (flights_.find(key) != flights_.end()) return nullptr;
  auto it = entries_.find(key);
  if (it == entries_.end() || !fresh(it->second.stamp, t)) return nullptr;
  it->second.used = ++uses_;
  return it->second.value;
}

void Untyped::erase(std::string_view key) {
  Value dropped;  // let go of outside the lock
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    dropped = std::move(it->second.value);
    entries_.erase(it);
  }
  // Waiters keep the detached flight through their shared pointer; the next get() starts another.
  if (auto it = flights_.find(key); it != flights_.end()) flights_.erase(it);
}

std::size_t Untyped::waiters(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = flights_.find(key);
  return it == flights_.end() ? 0 : it->second->waiters;
}

}  // namespace corvalent::single_flight
