/*
 * Repacks an incoming call as the commands' own request and passes it to their handler, with
 * arguments that aren't a JSON object replaced by an empty one.
 */
#include "corvalent/desktop/call_dispatch.hpp"

#include "corvalent/desktop/commands/invoke.hpp"

namespace corvalent::calls {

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

}  // namespace corvalent::calls
