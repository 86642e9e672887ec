#pragma once
// The command table as the contract reads it: each command's name, how it
// runs, when it drops the cached history, and the keys it takes.

#include <string_view>
#include <vector>

namespace corvalent::commands {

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

}  // namespace corvalent::commands
