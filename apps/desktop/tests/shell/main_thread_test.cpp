// The way to the main thread once its event loop has ended: workers still
// answering commands or opening windows are refused and let go, never left
// waiting or running work on a loop that is gone.

#include "main_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using corvalent::platform::MainThread;
using namespace std::chrono_literals;

// A stand-in for the event loop: what is posted waits in a queue until the
// test runs it on its own thread, as the main thread's loop would.
struct Loop {
  std::mutex mu;
  std::condition_variable posted;
  std::deque<std::function<void()>> queue;

  std::shared_ptr<MainThread> main_thread() {
    return std::make_shared<MainThread>([this](std::function<void()> fn) {
      std::lock_guard lock(mu);
      queue.push_back(std::move(fn));
      posted.notify_all();
    });
  }
  // Waits until something is queued, then runs everything queued.
  void turn() {
    std::deque<std::function<void()>> now;
    {
      std::unique_lock lock(mu);
      posted.wait(lock, [&] { return !queue.empty(); });
      now.swap(queue);
    }
    for (auto& fn : now) fn();
  }
  void wait_posted() {
    std::unique_lock lock(mu);
    posted.wait(lock, [&] { return !queue.empty(); });
  }
};

TEST(MainThread, RunsWhatIsHandedOverWhileTheLoopRuns) {
  Loop loop;
  auto main = loop.main_thread();
  int posted = 0;
  EXPECT_TRUE(main->post([&] { ++posted; }));
  loop.turn();
  EXPECT_EQ(posted, 1);

  std::atomic<int> ran = 0;
  auto waiter = std::async(std::launch::async, [&] { return main->run([&] { ++ran; }); });
  loop.turn();
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(ran, 1);
}

TEST(MainThread, RefusesWorkOnceTheLoopHasEnded) {
  Loop loop;
  auto main = loop.main_thread();
  bool ran = false;
  // Queued before the end but not run by then: it never runs, even when
  // the loop turns again (a message dialog's).
  EXPECT_TRUE(main->post([&] { ran = true; }));
  main->end();
  EXPECT_FALSE(main->post([&] { ran = true; }));
  // Returns at once, rather than waiting for a loop that is gone.
  EXPECT_FALSE(main->run([&] { ran = true; }));
  {
    std::lock_guard lock(loop.mu);
    EXPECT_EQ(loop.queue.size(), 1u);
  }
  loop.turn();
  EXPECT_FALSE(ran);
}

TEST(MainThread, LetsAWaitingCallerGoWhenTheLoopEnds) {
  Loop loop;
  auto main = loop.main_thread();
  std::atomic<bool> ran = false;
  auto waiter = std::async(std::launch::async, [&] { return main->run([&] { ran = true; }); });
  loop.wait_posted();
  main->end();
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready) << "the caller is still waiting";
  EXPECT_FALSE(waiter.get());
  // The caller has gone: what it handed over must not run later.
  loop.turn();
  EXPECT_FALSE(ran);
}

// Many workers handing over replies while the loop ends: each is run or
// refused, none is lost half-way, and none waits on.
TEST(MainThread, WorkersRacingTheEndAreRunOrRefused) {
  Loop loop;
  auto main = loop.main_thread();
  std::atomic<int> ran = 0, refused = 0, let_go = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        if (!main->post([&] { ++ran; })) ++refused;
        if (!main->run([&] { ++ran; })) ++let_go;
      }
    });
  }
  std::thread loop_thread([&] {
    for (int i = 0; i < 50; ++i) loop.turn();
    main->end();
    // Turns again after the end: nothing more runs.
    const int before = ran;
    {
      std::unique_lock lock(loop.mu);
      if (loop.queue.empty()) return;
    }
    loop.turn();
    EXPECT_EQ(ran, before);
  });
  for (auto& w : workers) w.join();
  loop_thread.join();
  EXPECT_GT(refused + let_go, 0);
}

}  // namespace
