/*
 * Runs queued tasks on detached threads, started on demand up to `kMaxWorkers` and ended after
 * `kIdle` without work. One mutex guards the queue and both counts; each worker shares ownership
 * of them, so they outlive the `Runtime` if need be.
 */
#include "corvalent/desktop/commands/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvalent::commands {

struct Runtime::State {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  std::size_t workers = 0;
  std::size_t idle = 0;
};

std::shared_ptr<Runtime::State> Runtime::make_state() {
  return std::make_shared<State>();
}

Runtime& Runtime::shared() {
  static Runtime* runtime = new Runtime;  // lives as long as the process
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(state_->mu);
  state_->tasks.push_back(std::move(task));
  // Every queued task needs a worker of its own: an idle one, or a new one.
  if (state_->tasks.size() > state_->idle && state_->workers < kMaxWorkers) {
    ++state_->workers;
    std::thread([s = state_] {
      std::unique_lock lock(s->mu);
      for (;;) {
        ++s->idle;
        bool got = s->ready.wait_for(lock, kIdle, [&] { return !s->tasks.empty(); });
        --s->idle;
        if (!got) break;
        auto t = std::move(s->tasks.front());
        s->tasks.pop_front();
        lock.unlock();
        // Run unlocked, so a task may itself call `spawn`.
        t();
        lock.lock();
      }
      --s->workers;
    }).detach();
  } else {
    state_->ready.notify_one();
  }
}

std::size_t Runtime::workers() const {
  std::lock_guard lock(state_->mu);
  return state_->workers;
}

std::size_t Runtime::idle() const {
  std::lock_guard lock(state_->mu);
  return state_->idle;
}

}  // namespace corvalent::commands
