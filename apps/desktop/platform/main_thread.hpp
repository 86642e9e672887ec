#pragma once
// The way from any thread to the window system's main thread, for as long as
// its event loop runs. What may outlive the loop (a command's reply on a
// worker, the application's events, a window being opened from a launch)
// holds this, never the shell: once the loop has ended, what is handed over
// is refused, and a caller waiting for its work is let go.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace corvalent::platform {

// Made with std::make_shared, on the main thread: what it queues holds it.
class MainThread : public std::enable_shared_from_this<MainThread> {
 public:
  // `post` queues a function for the loop's next turn; called with the lock
  // held, so that nothing is queued once end() has returned.
  explicit MainThread(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // Any thread. Queues `fn`; false, with `fn` dropped unrun, once the loop
  // has ended (a refused `fn` is destroyed on the calling thread). What was
  // queued and had not run by then never runs.
  bool post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    post_([self = shared_from_this(), fn = std::move(fn)] {
      // A loop turned again after end() (a message dialog's) runs none of it.
      if (!self->ended()) fn();
    });
    return true;
  }

  // Any thread but the main one. Runs `fn` on the main thread and waits for
  // it; false, with `fn` not run, when the loop ends first.
  bool run(const std::function<void()>& fn) {
    struct Call {
      bool done = false;
      bool abandoned = false;
    };
    auto call = std::make_shared<Call>();
    const std::function<void()>* f = &fn;
    std::unique_lock lock(mu_);
    if (ended_) return false;
    post_([self = shared_from_this(), call, f] {
      {
        std::lock_guard l(self->mu_);
        if (call->abandoned || self->ended_) return;
      }
      (*f)();
      std::lock_guard l(self->mu_);
      call->done = true;
      self->changed_.notify_all();
    });
    changed_.wait(lock, [&] { return call->done || ended_; });
    call->abandoned = !call->done;
    return call->done;
  }

  // Main thread, once the loop has returned: refuses what comes from now on
  // and lets every waiting caller go.
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    changed_.notify_all();
  }

  // Whether the caller is on the main thread (the one that made this).
  bool is_current() const { return std::this_thread::get_id() == owner_; }

  bool ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  std::function<void(std::function<void()>)> post_;
  const std::thread::id owner_ = std::this_thread::get_id();
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool ended_ = false;
};

}  // namespace corvalent::platform
