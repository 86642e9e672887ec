/*
 * Makes ids that strictly increase within the process from the system clock's nanoseconds, as hex
 * without leading zeros.
 */
#include "corvalent/ids.hpp"

#include <chrono>
#include <mutex>

namespace corvalent::ids {

namespace {

__extension__ typedef unsigned __int128 U128;

std::string hex128(U128 v) {
  // The loop below would leave zero as an empty string.
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.insert(out.begin(), "0123456789abcdef"[static_cast<unsigned>(v & 0xf)]);
    v >>= 4;
  }
  return out;
}

}  // namespace

NewId next() {
  static std::mutex m;
  static U128 last = 0;
  static bool any = false;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative time would wrap in the unsigned casts.
  if (since.count() < 0) since = {};
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  U128 id = static_cast<U128>(static_cast<std::uint64_t>(secs.count())) * 1'000'000'000u +
            static_cast<std::uint64_t>(nanos.count());
  std::lock_guard guard(m);
  // Covers a clock that stalls or steps back, and threads locking out of order: last 100, reading
  // 97 gives 101.
  if (any && id <= last) id = last + 1;
  last = id;
  any = true;
  return {hex128(id), static_cast<std::int64_t>(secs.count())};
}

}  // namespace corvalent::ids
