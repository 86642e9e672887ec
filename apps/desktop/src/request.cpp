/*
 * Turns the text of a message into a command name and its arguments, refusing oversized text
 * before it is parsed.
 */
#include "corvalent/desktop/request.hpp"

#include "corvalent/desktop/commands/forms.hpp"

namespace corvalent::calls {

std::optional<Call> read_call(std::string_view text) {
  if (text.size() > kMaxCallBytes) return std::nullopt;
  auto msg = commands::parse_strict(text);
  if (!msg || !msg->is_object()) return std::nullopt;
  auto cmd = msg->find("cmd");
  if (cmd == msg->end() || !cmd->is_string()) return std::nullopt;
  Call call{cmd->get<std::string>(), commands::Json::object()};
  // Missing or non-object args leave the empty object, and the call still counts.
  if (auto args = msg->find("args"); args != msg->end() && args->is_object()) {
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace corvalent::calls
