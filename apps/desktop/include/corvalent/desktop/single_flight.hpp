#pragma once
// A cache of shared values by key in which at most one load of a key runs at
// a time: a caller that comes while one runs waits for it and shares its
// outcome. Whether a cached value is served as it is, and how a value is
// checked or loaded, are the caller's: they are passed in with each call.
// At most `capacity` values are kept; past it the least recently used goes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "corvalent/error.hpp"

namespace corvalent::single_flight {

using Time = std::chrono::steady_clock::time_point;
using Clock = std::function<Time()>;

// When a kept value was last confirmed, on the cache's clock, and when the
// check or load that confirmed it began, on the steady clock (whatever the
// cache's own).
struct Stamp {
  Time confirmed;
  Time began;
};

// The cache over values of any type; Cache<V> below gives it its type.
class Untyped {
 public:
  using Value = std::shared_ptr<const void>;
  using Outcome = Result<Value>;
  struct Flight;

  // What a load is handed: the kept value it is to check (none when there
  // is none), and the means to let go of it or to hand its callers a new
  // value before the load ends.
  class Load {
   public:
    const Value& cached() const { return cached_; }
    // Drops the kept value (unless another load replaced it meanwhile), so
    // that it and a new one are not in memory together; callers that hold
    // it keep theirs.
    void drop_cached();
    // Hands `value` to this load's callers now, and to any that come before
    // the load ends.
    void share(const Value& value);

   private:
    friend class Untyped;
    Load(Untyped& cache, const std::string& key, Value cached, std::shared_ptr<Flight> flight)
        : cache_(cache), key_(key), cached_(std::move(cached)), flight_(std::move(flight)) {}
    Untyped& cache_;
    const std::string& key_;
    Value cached_;
    std::shared_ptr<Flight> flight_;
  };

  // Whether a kept value is served without a load, at the cache's time `now`.
  using Fresh = std::function<bool(const Stamp& stamp, Time now)>;
  // Checks or loads the value: the outcome, and whether it may be kept.
  using LoadFn = std::function<std::pair<Outcome, bool>(Load& load)>;

  // `clock` is the cache's clock (steady_clock unless given).
  Untyped(std::size_t capacity, Clock clock = {});
  Untyped(const Untyped&) = delete;
  Untyped& operator=(const Untyped&) = delete;

  // The value of `key`: the kept one when `fresh` says so, else the outcome
  // of `load`, which is kept when it may be and the key was not erased while
  // it ran. A caller that comes while a load of the key runs calls `waiting`
  // and waits for that load's outcome instead.
  Outcome get(const std::string& key, const Fresh& fresh, const LoadFn& load,
              const std::function<void()>& waiting = {});

  // The kept value of `key` when `fresh` says so and no load of it runs;
  // none otherwise. Nothing is loaded.
  Value peek(std::string_view key, const Fresh& fresh);

  // Drops the kept value of `key`; a load in flight for it is not kept, and
  // a caller after this does not wait for it.
  void erase(std::string_view key);

  // How many callers wait on the load in flight for `key`, its starter
  // included; 0 when none runs.
  std::size_t waiters(std::string_view key) const;

 private:
  struct Entry {
    Value value;
    Stamp stamp;
    // When it was last served or kept, as a count of uses.
    std::uint64_t used = 0;
  };

  Time now() const;

  const std::size_t capacity_;
  Clock clock_;
  mutable std::mutex mu_;
  std::condition_variable done_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;
  std::uint64_t uses_ = 0;
};

template <class V>
class Cache {
 public:
  using Value = std::shared_ptr<const V>;
  using Outcome = Result<Value>;

  class Load {
   public:
    explicit Load(Untyped::Load& load) : load_(load) {}
    Value cached() const { return std::static_pointer_cast<const V>(load_.cached()); }
    void drop_cached() { load_.drop_cached(); }
    void share(const Value& value) { load_.share(value); }

   private:
    Untyped::Load& load_;
  };

  explicit Cache(std::size_t capacity, Clock clock = {}) : cache_(capacity, std::move(clock)) {}

  // As Untyped::get; `load` takes a Load& and returns a pair of an Outcome
  // and whether it may be kept.
  template <class LoadFn>
  Outcome get(const std::string& key, const Untyped::Fresh& fresh, LoadFn&& load,
              const std::function<void()>& waiting = {}) {
    auto got = cache_.get(
        key, fresh,
        [&](Untyped::Load& untyped) -> std::pair<Untyped::Outcome, bool> {
          Load typed(untyped);
          auto [outcome, keep] = load(typed);
          if (!outcome) return {std::unexpected(std::move(outcome.error())), keep};
          return {Untyped::Value(std::move(*outcome)), keep};
        },
        waiting);
    if (!got) return std::unexpected(std::move(got.error()));
    return std::static_pointer_cast<const V>(std::move(*got));
  }

  Value peek(std::string_view key, const Untyped::Fresh& fresh) {
    return std::static_pointer_cast<const V>(cache_.peek(key, fresh));
  }
  void erase(std::string_view key) { cache_.erase(key); }
  std::size_t waiters(std::string_view key) const { return cache_.waiters(key); }

 private:
  Untyped cache_;
};

}  // namespace corvalent::single_flight
