#pragma once
// The JSON text of one string, for events and replies put together by hand
// (the window layer's and the application's): the command replies' own
// string writer, so every text reaches the page escaped one way.

#include <string>
#include <string_view>

namespace corvalent::desktop {

// A JSON string (invalid UTF-8 as U+FFFD).
std::string json_string(std::string_view s);

}  // namespace corvalent::desktop
