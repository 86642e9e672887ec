#pragma once
// One page call as the window layer reads it and hands it on: light enough
// for the GTK side, which sees none of the commands.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "corvalent/desktop/reply.hpp"

namespace corvalent::calls {

// Answers one page request exactly once, from any thread.
using Reply = commands::Reply;

// One call as the page posts it: {"cmd": name, "args": object}.
struct Call {
  std::string cmd;
  nlohmann::json args;  // always an object
};

// An application command of a window's page.
struct Request {
  std::string name;
  nlohmann::json args;  // the page's argument object
  std::string window;   // label of the calling window
};

// Largest call text read; a bigger one is refused before parsing.
inline constexpr std::size_t kMaxCallBytes = std::size_t{32} << 20;

// Reads a page call. Nothing for text that isn't one, is larger than
// kMaxCallBytes, or nests deeper than the store's readers allow: such a
// call is answered "malformed call" rather than parsed or copied.
std::optional<Call> read_call(std::string_view text);

}  // namespace corvalent::calls
