#pragma once
// The one function the shell hands every application command of the page to.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// One call as the page posts it: {"cmd": name, "args": object}.
struct Call {
  std::string cmd;
  commands::Json args;  // always an object
};

// Largest call text read; a bigger one is refused before parsing.
inline constexpr std::size_t kMaxCallBytes = std::size_t{32} << 20;

// Reads a page call. Nothing for text that isn't one, is larger than
// kMaxCallBytes, or nests deeper than the store's readers allow: such a
// call is answered "malformed call" rather than parsed or copied.
std::optional<Call> read_call(std::string_view text);

// True when the name is an application command (it then answers through
// `reply`); false leaves the reply untouched.
bool dispatch(const std::shared_ptr<app::Handle>& app, const Request& request,
              const std::shared_ptr<Reply>& reply);

}  // namespace corvalent::shell
