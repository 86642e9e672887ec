#include "corvalent/desktop/dispatch.hpp"

#include "corvalent/desktop/config.hpp"

namespace corvalent::shell {

// Until the command layer's dispatcher is linked in, the shell answers the
// one command that needs no state.
bool dispatch(const std::shared_ptr<app::Handle>&, const Request& request,
              const std::shared_ptr<Reply>& reply) {
  if (request.name == "core_version") {
    reply->resolve("\"" + std::string(config::kVersion) + "\"");
    return true;
  }
  return false;
}

}  // namespace corvalent::shell
