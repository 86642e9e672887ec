// ctest-label: unit
#include "corvalent/desktop/single_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "corvalent/testing.hpp"

namespace corvalent {
namespace {

using single_flight::Cache;
using single_flight::Stamp;
using single_flight::Time;
using Texts = Cache<std::string>;
using Outcome = Texts::Outcome;

// Checks a keyed cache in which callers that ask for a key during its load wait for that load and
// share its outcome. Tests call get with a check, which is shown a kept value's Stamp and the time
// and says whether it may be served, and a load, which runs when it may not. Where order matters,
// the load runs in a thread and is held by an atomic flag, and waiters() shows how far the callers
// have come, so the steps don't depend on timing.
std::pair<Outcome, bool> made(std::string text) {
  return {std::make_shared<const std::string>(std::move(text)), true};
}

bool always(const Stamp&, Time) {
  return true;
}
// Turns down a kept value, so the caller gets its result from a load: its own, or one already
// under way for the key.
bool never(const Stamp&, Time) {
  return false;
}

TEST(SingleFlight, CallersDuringALoadShareItsValueBeforeItEnds) {
  Texts cache(3);
  std::atomic<int> loads = 0, waited = 0;
  std::atomic<bool> release = false, second_done = false;
  Outcome a = nullptr, b = nullptr;
  // The load hands its value out, then stays until the second caller has
  // returned with it.
  auto load = [&](Texts::Load& flight) {
    ++loads;
    EXPECT_TRUE(testing::wait_until("the load is let go", [&] { return release.load(); }));
    auto value = std::make_shared<const std::string>("loaded");
    // From here the second caller can return. Were the value handed over only when the load
    // returns, second_done would stay false and the wait below would time out.
    flight.share(value);
    EXPECT_TRUE(
        testing::wait_until("the second caller returns", [&] { return second_done.load(); }));
    return std::pair<Outcome, bool>{value, true};
  };
  std::thread first([&] { a = cache.get("k", never, load); });
  // The caller that runs the load counts as a waiter too, so 1 means the first thread is in and
  // the second can't become the loader.
  ASSERT_TRUE(testing::wait_until("the load starts", [&] { return cache.waiters("k") == 1; }));
  std::thread second([&] {
    b = cache.get("k", never, load, [&] { ++waited; });
    second_done = true;
  });
  // Without this wait the load could end before the second thread arrives, and its never check
  // would then start a second load.
  ASSERT_TRUE(
      testing::wait_until("the second caller waits", [&] { return cache.waiters("k") == 2; }));
  release = true;
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  // An Outcome holds a shared_ptr or an error, so a->get() is the string's address: both callers
  // hold one object, not equal copies.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(**a, "loaded");
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(waited.load(), 1);
  EXPECT_EQ(cache.waiters("k"), 0u);
  // Kept: the next caller the check lets through is served it.
  EXPECT_EQ(cache.get("k", always, load)->get(), a->get());
  EXPECT_EQ(loads.load(), 1);
}

TEST(SingleFlight, AnErasedLoadServesItsCallerButIsNotKept) {
  Texts cache(3);
  std::atomic<bool> release = false;
  Outcome a = nullptr;
  std::thread first([&] {
    a = cache.get("k", never, [&](Texts::Load&) {
      EXPECT_TRUE(testing::wait_until("the load is let go", [&] { return release.load(); }));
      return made("old");
    });
  });
  ASSERT_TRUE(testing::wait_until("the load starts", [&] { return cache.waiters("k") == 1; }));
  cache.erase("k");
  // The erased load is still held by release, yet the key already has no waiters.
  EXPECT_EQ(cache.waiters("k"), 0u);
  // A caller after the erase loads on its own instead of waiting.
  auto b = cache.get("k", always, [](Texts::Load&) { return made("new"); });
  release = true;
  first.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(**a, "old");
  EXPECT_EQ(**b, "new");
  // "old" ended after "new" was kept, and it didn't replace it.
  EXPECT_EQ(**cache.get("k", always, [](Texts::Load&) { return made("again"); }), "new");
}

TEST(SingleFlight, AStaleValueIsConfirmedOrReplacedAndAFailureIsNotKept) {
  auto clock = std::make_shared<std::atomic<int>>(0);
  Texts cache(3, [clock] { return Time(std::chrono::seconds(clock->load())); });
  std::shared_ptr<const std::string> seen;
  Stamp stamp{};
  // Builds a check with a fixed answer that also copies out the stamp it was shown, which is how
  // the test sees when a value was last confirmed.
  auto fresh = [&](bool answer) {
    return [&stamp, answer](const Stamp& s, Time) {
      stamp = s;
      return answer;
    };
  };
  auto v1 = cache.get("k", never, [&](Texts::Load& flight) {
    seen = flight.cached();
    return made("v1");
  });
  ASSERT_TRUE(v1);
  EXPECT_EQ(seen, nullptr);

  // Fresh: served without a load.
  auto again = cache.get("k", fresh(true), [](Texts::Load&) -> std::pair<Outcome, bool> {
    ADD_FAILURE() << "a fresh value loads";
    return {nullptr, false};
  });
  EXPECT_EQ(again->get(), v1->get());
  EXPECT_EQ(stamp.confirmed, Time(std::chrono::seconds(0)));

  // Stale: the load is handed the kept value and may confirm it, which
  // stamps it anew.
  *clock = 10;
  auto confirmed = cache.get("k", fresh(false), [&](Texts::Load& flight) {
    seen = flight.cached();
    // Handing back the cached pointer itself is what confirms the value, so callers keep the same
    // object.
    return std::pair<Outcome, bool>{flight.cached(), true};
  });
  EXPECT_EQ(seen, *v1);
  EXPECT_EQ(confirmed->get(), v1->get());
  (void)cache.get("k", fresh(true), [](Texts::Load&) { return made("unused"); });
  EXPECT_EQ(stamp.confirmed, Time(std::chrono::seconds(10)));

  // A failing check is returned, and the kept value stays.
  auto failed = cache.get("k", never, [](Texts::Load&) -> std::pair<Outcome, bool> {
    return {std::unexpected(Error::invalid("no signature")), true};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no signature");
  EXPECT_EQ(cache.get("k", always, [](Texts::Load&) { return made("unused"); })->get(), v1->get());

  // Or it lets go of it before reading a new one.
  std::weak_ptr<const std::string> old = *v1;
  // The test's own references must all go first. Then the cache holds the last one, and
  // drop_cached inside the load frees the string, which the weak_ptr can show.
  seen.reset();
  v1 = again = confirmed = nullptr;
  bool gone_before_load = false;
  auto v2 = cache.get("k", never, [&](Texts::Load& flight) {
    flight.drop_cached();
    gone_before_load = old.expired();
    return made("v2");
  });
  EXPECT_TRUE(gone_before_load);
  EXPECT_EQ(**v2, "v2");
  EXPECT_EQ(cache.get("k", always, [](Texts::Load&) { return made("unused"); })->get(), v2->get());
}

TEST(SingleFlight, PastItsCapacityTheLeastRecentlyUsedGoes) {
  Texts cache(2);
  std::string loaded;
  auto get = [&](const std::string& key) {
    return cache.get(key, always, [&](Texts::Load& flight) {
      // A key that was pushed out leaves nothing behind for its next load to confirm.
      EXPECT_EQ(flight.cached(), nullptr) << key;
      loaded += key;
      return made(key);
    });
  };
  (void)get("a");
  (void)get("b");
  (void)get("a");  // a is used after b
  (void)get("c");  // b goes
  (void)get("a");
  (void)get("c");
  // With room for two, a, b, a leaves b the oldest, so c pushes it out. The last two calls are
  // served without a load and add no letter.
  EXPECT_EQ(loaded, "abc");
  (void)get("b");  // a goes: c was used after it
  (void)get("c");
  EXPECT_EQ(loaded, "abcb");
  (void)get("a");
  EXPECT_EQ(loaded, "abcba");
}

}  // namespace
}  // namespace corvalent
