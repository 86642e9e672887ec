#pragma once
// The one function the shell hands every application command of the page to.

#include <memory>
#include <string>
#include <string_view>

#include "corvalent/desktop/app.hpp"

namespace corvalent::shell {

// Answers one page request exactly once, from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string json) = 0;
};

struct Request {
  std::string name;
  std::string args_json;  // a JSON object
  std::string window;     // label of the calling window
};

// True when the name is an application command (it then answers through
// `reply`); false leaves the reply untouched.
bool dispatch(const std::shared_ptr<app::Handle>& app, const Request& request,
              const std::shared_ptr<Reply>& reply);

}  // namespace corvalent::shell
