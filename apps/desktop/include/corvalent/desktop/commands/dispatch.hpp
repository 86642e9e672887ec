#pragma once
// Where every page call enters the backend: the command table, the reply
// forms, and the runtime that runs the task commands.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvalent/desktop/app.hpp"
#include "corvalent/desktop/commands/forms.hpp"
#include "corvalent/desktop/reply.hpp"
#include "corvalent/error.hpp"
#include "corvalent/process.hpp"

namespace corvalent::commands {

struct Request {
  std::string name;
  Json args;           // the page's argument object; anything else has no keys
  std::string window;  // label of the calling window
  std::shared_ptr<app::Handle> app;
  std::shared_ptr<Reply> reply;
  // Raised when a newer call replaces this one (set on arrival by a command
  // that has such calls).
  std::shared_ptr<process::Cancel> cancel;
};

// Runs the named command: an immediate one before returning, a task one on
// the runtime (the request is moved into the task). Task commands naming the
// same "repo" run at most repo_run_limit() gits at once (a command counts the
// gits it runs at a time); the rest wait in order.
// False, with the reply untouched, for a name that is no command.
bool invoke_handler(Request& request);

// Twice the processors, at least 2: git's runs spend much of their time
// waiting on the disk, so two per core keep the cores busy, and the floor
// lets a reader and a writer of one repository run side by side on one core.
std::size_t repo_run_limit();

// ---- the command table

// Immediate commands reply before invoke_handler returns; task commands run
// on the runtime.
enum class Mode { Immediate, Task };

// When a command drops the cached history of its "repo": never, when it
// succeeded, or whatever it returned (a stop, a refusal and a git failure can
// all have moved refs).
enum class Drop { Never, OnSuccess, Always };

struct ArgKey {
  std::string_view key;
  bool optional = false;
};

struct CommandInfo {
  std::string_view name;
  Mode mode = Mode::Task;
  Drop drop = Drop::Never;
  std::vector<ArgKey> keys;  // in the order the command decodes them
};

// Every command of the table, in table order.
std::vector<CommandInfo> command_table();

std::string_view name(Mode mode);
std::string_view name(Drop drop);

// ---- replies

// {"code":...,"message":...} of an error.
std::string error_json(const Error& error);
std::string message_error_json(std::string_view code, std::string_view message);
// The shell's texts (JSON strings) for calls no command body answers.
std::string not_found_json(std::string_view name);
std::string invalid_args_json(std::string_view key, std::string_view command,
                              std::string_view reason);
std::string state_missing_json(std::string_view command);

// Resolves with the value's JSON text (null for nothing), or rejects with
// the error record.
template <class T>
void encode_reply(Reply& reply, const Result<T>& outcome) {
  if (!outcome) {
    reply.reject(error_json(outcome.error()));
  } else if constexpr (std::is_void_v<T>) {
    reply.resolve("null");
  } else {
    reply.resolve(to_json(*outcome));
  }
}

// ---- task runtime

// Worker threads for the task commands. A task never waits for a free worker:
// when every worker is busy a new one starts (up to kMaxWorkers), and a worker
// idle for kIdle ends.
class Runtime {
 public:
  static constexpr std::size_t kMaxWorkers = 256;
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
