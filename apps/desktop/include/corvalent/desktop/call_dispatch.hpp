#pragma once
// The one function the window layer hands every application command of the page to.

#include <memory>

#include "corvalent/desktop/app.hpp"
#include "corvalent/desktop/request.hpp"

namespace corvalent::calls {

// True when the name is an application command (it then answers through
// `reply`); false leaves the reply untouched. The request's arguments move
// into the command.
bool dispatch(const std::shared_ptr<app::Handle>& app, Request request,
              const std::shared_ptr<Reply>& reply);

}  // namespace corvalent::calls
