#pragma once
// The JSON value the page's calls arrive as and the forms read from.

#include <nlohmann/json.hpp>

namespace corvalent::commands {

using Json = nlohmann::json;

}  // namespace corvalent::commands
