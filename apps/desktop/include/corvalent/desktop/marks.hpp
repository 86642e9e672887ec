#pragma once
// Start-up timing marks for the benchmarks: once enable() is called (main
// does with --test-hooks and CORVALENT_BENCH_MARKS set, test_hooks.hpp),
// mark("name") writes "corvalent-mark name <ms since the epoch>" to standard
// error, on the clock the page's own marks use (Date.now()). Until then,
// nothing is written. The window layer, a module with a copy of its own,
// enables its copy from the options it is opened with.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace corvalent::marks {

namespace detail {
inline std::atomic<bool> on{false};
}  // namespace detail

inline void enable() {
  detail::on.store(true, std::memory_order_relaxed);
}

inline bool enabled() {
  return detail::on.load(std::memory_order_relaxed);
}

inline void mark(std::string_view name) {
  if (!enabled()) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::fprintf(stderr, "corvalent-mark %.*s %lld\n", static_cast<int>(name.size()), name.data(),
               static_cast<long long>(ms));
}

// Marks only the first time a given flag is passed.
inline void mark_once(std::atomic<bool>& done, std::string_view name) {
  if (!enabled() || done.exchange(true)) return;
  mark(name);
}

}  // namespace corvalent::marks
