#include "corvalent/desktop/dispatch.hpp"

namespace corvalent::shell {

bool dispatch(const std::shared_ptr<app::Handle>& app, const Request& request,
              const std::shared_ptr<Reply>& reply) {
  commands::Request r{
      .name = request.name,
      .args = commands::Json::parse(request.args_json, nullptr, false),
      .window = request.window,
      .app = app,
      .reply = reply,
  };
  if (r.args.is_discarded()) r.args = commands::Json::object();
  return commands::invoke_handler(r);
}

}  // namespace corvalent::shell
