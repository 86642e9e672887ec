#pragma once
// The one function the shell hands every application command of the page to.

#include <memory>
#include <string>

#include "corvalent/desktop/app.hpp"
#include "corvalent/desktop/commands/dispatch.hpp"

namespace corvalent::shell {

// Answers one page request exactly once, from any thread.
using Reply = commands::Reply;

struct Request {
  std::string name;
  std::string args_json;  // the page's arguments as JSON text
  std::string window;     // label of the calling window
};

// True when the name is an application command (it then answers through
// `reply`); false leaves the reply untouched.
bool dispatch(const std::shared_ptr<app::Handle>& app, const Request& request,
              const std::shared_ptr<Reply>& reply);

}  // namespace corvalent::shell
