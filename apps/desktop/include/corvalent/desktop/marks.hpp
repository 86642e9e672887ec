#pragma once
// Start-up timing marks for the benchmarks: with CORVALENT_BENCH_MARKS set,
// mark("name") writes "corvalent-mark name <ms since the epoch>" to standard
// error, on the clock the page's own marks use (Date.now()). Without it,
// nothing is written.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvalent::marks {

inline bool enabled() {
  static const bool on = std::getenv("CORVALENT_BENCH_MARKS") != nullptr;
  return on;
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
