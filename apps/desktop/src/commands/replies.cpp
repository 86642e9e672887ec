/*
 * Failed commands are told to the page in two JSON shapes: an object with `code` and `message` for
 * an `Error`, and one formatted sentence for a call with an unknown name, bad arguments or missing
 * state.
 */
#include "corvalent/desktop/commands/replies.hpp"

#include <fmt/format.h>

namespace corvalent::commands {

std::string message_error_json(std::string_view code, std::string_view message) {
  std::string out;
  ObjectWriter(out).field("code", code).field("message", message);
  return out;
}

std::string error_json(const Error& error) {
  return message_error_json(error.code(), error.message());
}

std::string not_found_json(std::string_view name) {
  // The name is put in before encoding, so it passes through `to_json` with the rest of the
  // sentence.
  return to_json(fmt::format("Command {} not found", name));
}

std::string invalid_args_json(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return to_json(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

std::string state_missing_json(std::string_view command) {
  return to_json(fmt::format(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before "
      "using this command",
      command));
}

}  // namespace corvalent::commands
