/*
 * Turns the text of a call into a command name with its arguments, and hands requests to the
 * command handler; both ways, the arguments end up as a JSON object.
 */
#include "corvalent/desktop/dispatch.hpp"

namespace corvalent::shell {

std::optional<Call> read_call(std::string_view text) {
  if (text.size() > kMaxCallBytes) return std::nullopt;
  auto msg = commands::parse_strict(text);
  if (!msg || !msg->is_object()) return std::nullopt;
  auto cmd = msg->find("cmd");
  if (cmd == msg->end() || !cmd->is_string()) return std::nullopt;
  Call call{cmd->get<std::string>(), commands::Json::object()};
  // Missing or non-object `args` don't fail the call: {"cmd":"x","args":[1]} reads as x with {}.
  if (auto args = msg->find("args"); args != msg->end() && args->is_object()) {
    call.args = std::move(*args);
  }
  return call;
}

bool dispatch(const std::shared_ptr<app::Handle>& app, Request request,
              const std::shared_ptr<Reply>& reply) {
  commands::Request r{
      .name = std::move(request.name),
      .args = std::move(request.args),
      .window = std::move(request.window),
      .app = app,
      .reply = reply,
  };
  if (!r.args.is_object()) r.args = commands::Json::object();
  return commands::invoke_handler(r);
}

}  // namespace corvalent::shell
