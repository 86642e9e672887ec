#pragma once
// The texts a call is settled with: the error records, the shell's own
// rejections, and a command's outcome as its reply.

#include <string>
#include <string_view>
#include <type_traits>

#include "corvalent/desktop/commands/forms.hpp"
#include "corvalent/desktop/reply.hpp"
#include "corvalent/error.hpp"

namespace corvalent::commands {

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

}  // namespace corvalent::commands
