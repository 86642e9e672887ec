#pragma once
// The worker threads the task commands run on.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace corvalent::commands {

// Worker threads for the task commands. A task never waits for a free worker:
// when every worker is busy a new one starts (up to kMaxWorkers), and a worker
// idle for kIdle ends.
class Runtime {
 public:
  // A bound that only catches a runaway: tasks mostly wait on git or a host,
  // and a window's page keeps a few dozen in flight at most, so the bound
  // never queues real work yet keeps a flood from starting thousands of
  // threads.
  static constexpr std::size_t kMaxWorkers = 256;
  // Long enough that the bursts of a refresh or a page of history reuse the
  // same threads; short enough that a quiet program holds no idle stacks.
  static constexpr std::chrono::seconds kIdle{30};

  // The process's runtime.
  static Runtime& shared();

  void spawn(std::function<void()> task);
  std::size_t workers() const;
  // Workers waiting for a task.
  std::size_t idle() const;

  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

}  // namespace corvalent::commands
